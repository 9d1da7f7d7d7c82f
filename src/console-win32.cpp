#include <windows.h>

#include "console.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vorndal {

// A Windows 10 console interprets ANSI colour sequences once virtual terminal
// processing is on. Where it cannot be turned on (older Windows), or where
// standard output is no console, the same bytes go out as they are.
bool prepare_terminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr ||
      !GetConsoleMode(out, &mode)) {
    return false;
  }
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

bool console_is_the_runs_own() {
  DWORD processes[2];
  DWORD mode = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  return GetConsoleProcessList(processes, 2) == 1 &&
         in != INVALID_HANDLE_VALUE && in != nullptr &&
         GetConsoleMode(in, &mode);
}

bool error_is_terminal() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != INVALID_HANDLE_VALUE && err != nullptr &&
         GetConsoleMode(err, &mode);
}

// Windows' own programs take "/?" for help.
bool takes_slash_options() { return true; }

}  // namespace vorndal
