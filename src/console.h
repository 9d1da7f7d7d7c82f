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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorndal {

// Prepares standard output before the first text. The texts carry ANSI
// colour sequences; a Windows console interprets them only once asked to.
// With NO_COLOR set and not empty (no-color.org), they are left out.
void open_console();

// Writes one console text, formatted as by printf. On a terminal each text
// goes out as one write, so that no colour sequence arrives cut in pieces.
// A failed write is remembered, and the run goes on: the index matters more
// than its log.
[[gnu::format(VORNDAL_PRINTF_FORMAT, 1, 2)]] void say(const char* format, ...);

// Writes one console text as it is, as say() does.
void say_text(std::string_view text);

// Tells, on standard error, why the failure just told on standard output
// happened: "vorndal: NAME: REASON". Once per failure line.
void tell_reason(std::string_view name, const std::string& reason);

// Writes one line to standard error, formatted as by printf: "vorndal: "
// and the text (the usage error).
[[gnu::format(VORNDAL_PRINTF_FORMAT, 1, 2)]] void say_error(const char* format,
                                                            ...);

// Shows how far the scan of the message file name is, on standard error
// when that is a terminal and the run has gone on for about a second: one
// line, redrawn in place a few times a second, erased before any other text
// and at the end, so that the screen is left as it would be without it.
// done and total are bytes (total 0 if not known), messages those indexed.
void show_progress(std::string_view name, std::uint64_t done,
                   std::uint64_t total, std::uint64_t messages);

// True if what standard output got last ends with an empty line (or
// nothing was written yet).
bool at_blank_line();

// Shows, as show_progress does, how far the new packet zip name is
// written: done bytes of about total.
void show_writing(std::string_view name, std::uint64_t done,
                  std::uint64_t total);

// The progress lines' texts: "MYBBS.QWK: 42% read, 1234 messages
// indexed" (in MiB read where the size is not known), and "MYBBS.QWK:
// writing the new packet, 42%"; a figure past its total counts as all.
std::string progress_text(std::string_view name, std::uint64_t done,
                          std::uint64_t total, std::uint64_t messages);
std::string writing_text(std::string_view name, std::uint64_t done,
                         std::uint64_t total);

// What takes a progress line off the screen, for a text written straight
// to standard error (by a signal's handler): empty where none is shown.
std::string progress_eraser();

// Ends the texts: on a terminal, with colours, resets the colours so that
// the prompt after the run is as it was before; then flushes. Returns
// status, or kConsoleFailed in place of kOk if any text could not be
// written.
int close_console(int status);

// The platform's part, in console-posix.cpp or console-win32.cpp: makes the
// console interpret colour sequences where it can, makes a closed pipe a
// failed write rather than the end of the process, and tells whether
// standard output is a terminal at all.
bool prepare_terminal();

// True if standard error is a terminal, where progress can be shown.
bool error_is_terminal();

// Where the console was made for this run alone and standard input is it
// (a program dropped on in Explorer, whose window closes the moment the run
// ends): one line asking for Enter, and waits for it, so that the lines can
// be read before the window goes. Never on POSIX, in a Command Prompt, or
// with input redirected.
void wait_for_enter_if_own_console();

// The program's arguments after its name, as the tool holds text: on POSIX
// argv's bytes; on Windows the command line taken in UTF-16 and turned into
// UTF-8, so that a name in any letters reaches the files as it was typed.
std::vector<std::string> program_arguments(int argc, char** argv);

// True where options may also be written DOS's way ("/?").
bool takes_slash_options();

}  // namespace vorndal

#endif  // VORNDAL_CONSOLE_H
