// The console: every text the tool shows goes through here.
#ifndef VORNDAL_CONSOLE_H
#define VORNDAL_CONSOLE_H

// MinGW's C++ library uses its own C99 printf family, not Microsoft's: the
// format check must be GNU's there too.
#if defined(__MINGW32__)
#define VORNDAL_PRINTF_FORMAT gnu_printf
#else
#define VORNDAL_PRINTF_FORMAT printf
#endif

namespace vorndal {

// Prepares standard output before the first text. The texts carry ANSI
// colour sequences; a Windows console interprets them only once asked to.
void open_console();

// Writes one console text, formatted as by printf. On a terminal each text
// goes out as one write, so that no colour sequence arrives cut in pieces.
// A failed write is remembered, and the run goes on: the index matters more
// than its log.
[[gnu::format(VORNDAL_PRINTF_FORMAT, 1, 2)]] void say(const char* format, ...);

// Flushes what is left of the console's texts. Returns status, or
// kConsoleFailed in place of kOk if any text could not be written.
int close_console(int status);

// The platform's part, in console-posix.cpp or console-win32.cpp: makes the
// console interpret colour sequences where it can, makes a closed pipe a
// failed write rather than the end of the process, and tells whether
// standard output is a terminal at all.
bool prepare_terminal();

// True where options may also be written DOS's way ("/?").
bool takes_slash_options();

}  // namespace vorndal

#endif  // VORNDAL_CONSOLE_H
