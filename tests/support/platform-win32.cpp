// The test harness on Windows: running the binary with CreateProcessW and
// redirected handles. The faults only POSIX can make are not made here.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "e2e.h"

namespace e2e {

bool on_windows() { return true; }

bool have_strace() { return false; }

bool make_fifo(const std::filesystem::path&) { return false; }

std::optional<file_facts> facts_of(const std::filesystem::path&) {
  return std::nullopt;
}
bool set_owner(const std::filesystem::path&, long, long) { return false; }
bool set_mode(const std::filesystem::path&, unsigned) { return false; }
bool set_attribute(const std::filesystem::path&, const std::string&,
                   const std::string&) {
  return false;
}
std::optional<std::string> attribute_of(const std::filesystem::path&,
                                        const std::string&) {
  return std::nullopt;
}
bool running_as_root() { return false; }

std::vector<std::string> as_another_user(const std::filesystem::path&,
                                         std::string& why) {
  why = "no other user here";
  return {};
}

bool signal_vorndal_in(const std::filesystem::path&, int) { return false; }
bool vorndal_held_in(const std::filesystem::path&, const std::string&) {
  return false;
}

// The lock there is a file held open by the run itself: not made here.
lock_holder::lock_holder(const std::filesystem::path&, bool) {}
lock_holder::~lock_holder() = default;
void lock_holder::kill() {}

fifo_reader::fifo_reader(const std::filesystem::path&) {}
fifo_reader::~fifo_reader() = default;

std::FILE* stream_failing_after(const bytes&, std::size_t) { return nullptr; }

namespace {

// One word of a command line, quoted as the C runtime splits it again.
std::wstring quoted(const std::wstring& word) {
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t ch : word) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += ch;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

HANDLE inheritable(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Text mode writes each line feed as CR LF. Read back, CR LF is a line feed
// again; a line feed without its CR is no text-mode output, and is marked so
// that no comparison passes over it.
std::string from_text_mode(const bytes& b) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') {
      continue;
    }
    if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) {
      s += "<bare LF>";
    }
    s += static_cast<char>(b[i]);
  }
  return s;
}

}  // namespace

run_result run_vorndal(const std::filesystem::path& dir,
                       const run_options& options) {
  scratch_dir io;
  const std::filesystem::path exe = std::filesystem::path(VORNDAL_BIN);
  std::wstring command = quoted(exe.wstring());
  for (const std::string& arg : options.args) {
    command += L" " + quoted(utf8_path(arg).wstring());
  }

  const HANDLE out = inheritable(io / "out", true);
  const HANDLE err = inheritable(io / "err", true);
  const HANDLE in = inheritable(L"NUL", false);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // The child inherits this process's environment, with options.env set;
  // NO_COLOR only when asked.
  SetEnvironmentVariableA("NO_COLOR", nullptr);
  for (const auto& [name, value] : options.env) {
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  const bool started =
      out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      in != INVALID_HANDLE_VALUE &&
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, dir.c_str(), &si, &pi);
  for (const auto& [name, value] : options.env) {
    SetEnvironmentVariableA(name.c_str(), nullptr);
  }
  for (const HANDLE h : {out, err, in}) {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
  run_result r;
  if (!started) {
    r.err = "CreateProcessW failed: " + std::to_string(GetLastError());
    return r;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.status = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory)) {
    r.max_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.out = from_text_mode(read_file(io / "out"));
  r.err = from_text_mode(read_file(io / "err"));
  return r;
}

}  // namespace e2e
