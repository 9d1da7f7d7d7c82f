// Interrupts on Windows: the console's control handler, which runs on a
// thread of its own and may wait while interrupts are held.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "files-win32.h"
#include "interrupts.h"
#include "status.h"

namespace vorndal {
namespace {

// Set under the lock; the handler reads them under it too.
std::mutex interrupt_lock;
std::wstring interrupt_name;
std::vector<std::wstring> more_names;
std::string interrupt_line;
std::string interrupt_reason;
std::atomic<bool> interrupt_armed{false};
std::atomic<bool> interrupt_made{false};  // the file is there, the run's
std::atomic<int> held_count{0};
std::atomic<bool> interrupt_waiting{false};  // the handler waits for held

void put(DWORD which, const std::string& text) {
  DWORD put = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()),
            &put, nullptr);
}

BOOL WINAPI on_interrupt(DWORD event) {
  if (!interrupt_armed.load()) {
    return FALSE;
  }
  // Held back: acted on once the run lets it.
  interrupt_waiting.store(true);
  while (held_count.load() > 0) {
    Sleep(10);
  }
  const std::lock_guard<std::mutex> guard(interrupt_lock);
  if (!interrupt_armed.load()) {
    return FALSE;
  }
  if (interrupt_made.load()) {
    DeleteFileW(interrupt_name.c_str());
  }
  for (const std::wstring& n : more_names) {
    DeleteFileW(n.c_str());
  }
  const bool ctrl_c = event == CTRL_C_EVENT;
  put(STD_OUTPUT_HANDLE, interrupt_line);
  put(STD_ERROR_HANDLE,
      interrupt_reason + (ctrl_c ? "Ctrl-C" : "Ctrl-Break") + "\n");
  // As POSIX's SIGINT and SIGTERM would end it.
  ExitProcess(ctrl_c ? kInterrupted : 143);
}

void arm(const std::string& name, const std::string& line,
         const std::string& reason) {
  const std::lock_guard<std::mutex> guard(interrupt_lock);
  interrupt_name = name.empty() ? std::wstring() : wide(name.c_str());
  more_names.clear();
  interrupt_line = line;
  interrupt_reason = reason;
  interrupt_made.store(false);
  if (!interrupt_armed.exchange(true)) {
    SetConsoleCtrlHandler(on_interrupt, TRUE);
  }
}

}  // namespace

interrupts_held::interrupts_held() : saved_{} { ++held_count; }
interrupts_held::~interrupts_held() {
  // The lines said meanwhile are written out before an interrupt held back
  // ends the run: its own line comes after them.
  if (interrupt_waiting.load()) {
    std::fflush(stdout);
  }
  --held_count;
}

void tell_on_interrupt(const std::string& line, const std::string& reason) {
  arm("", line, reason);
}

void remove_on_interrupt(const std::string& name, const std::string& line,
                         const std::string& reason) {
  arm(name, line, reason);
}

void interrupt_file_made(const char* name) {
  const std::lock_guard<std::mutex> guard(interrupt_lock);
  if (interrupt_armed.load() && wide(name) == interrupt_name) {
    interrupt_made.store(true);
  }
}

void remove_too_on_interrupt(interrupt_names names) {
  const std::vector<char> bytes = std::move(names).take();
  const std::lock_guard<std::mutex> guard(interrupt_lock);
  more_names.clear();
  for (std::size_t at = 0; at < bytes.size();
       at += std::strlen(&bytes[at]) + 1) {
    more_names.push_back(wide(&bytes[at]));
  }
}

void forget_interrupt() {
  const std::lock_guard<std::mutex> guard(interrupt_lock);
  interrupt_made.store(false);
  more_names.clear();
  if (interrupt_armed.exchange(false)) {
    SetConsoleCtrlHandler(on_interrupt, FALSE);
  }
}

}  // namespace vorndal
