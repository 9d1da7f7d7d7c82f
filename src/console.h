// The console: every text the tool shows goes through here.
#ifndef VORNDAL_CONSOLE_H
#define VORNDAL_CONSOLE_H

namespace vorndal {

// Prepares standard output before the first text. The texts carry ANSI
// colour sequences; a Windows console interprets them only once asked to.
void open_console();

// Writes one console text, formatted as by printf. On a terminal each text
// goes out as one write, so that no colour sequence arrives cut in pieces.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// The platform's part, in console-posix.cpp or console-win32.cpp: makes the
// console interpret colour sequences where it can, and tells whether
// standard output is a terminal at all.
bool prepare_terminal();

}  // namespace vorndal

#endif  // VORNDAL_CONSOLE_H
