#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vorndal {
namespace {

UINT saved_output_code_page = 0;

void restore_output_code_page() { SetConsoleOutputCP(saved_output_code_page); }

}  // namespace

// A Windows 10 console interprets ANSI colour sequences once virtual terminal
// processing is on. Where it cannot be turned on (older Windows), or where
// standard output is no console, the same bytes go out as they are.
bool prepare_terminal() {
  // Names are UTF-8: a console shows them so while the run lasts, and gets
  // its own code page back at the end.
  const UINT code_page = GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    saved_output_code_page = code_page;
    std::atexit(restore_output_code_page);
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr ||
      !GetConsoleMode(out, &mode)) {
    return false;
  }
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

void wait_for_enter_if_own_console() {
  DWORD processes[2];
  DWORD mode = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (GetConsoleProcessList(processes, 2) != 1 ||
      in == INVALID_HANDLE_VALUE || in == nullptr ||
      !GetConsoleMode(in, &mode)) {
    return;
  }
  say("Press Enter to close this window.\n");
  std::fflush(stdout);
  for (int ch = std::getchar(); ch != EOF && ch != '\n'; ch = std::getchar()) {
  }
}

bool error_is_terminal() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != INVALID_HANDLE_VALUE && err != nullptr &&
         GetConsoleMode(err, &mode);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) {
      args.emplace_back(argv[i]);
    }
    return args;
  }
  for (int i = 1; i < n; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0,
                                         nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr,
                          nullptr);
    }
    arg.pop_back();  // the terminating NUL the count includes
    args.push_back(std::move(arg));
  }
  LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

// Windows' own programs take "/?" for help.
bool takes_slash_options() { return true; }

}  // namespace vorndal
