#include "console.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "status.h"

namespace vorndal {
namespace {

using clock = std::chrono::steady_clock;

bool interactive = false;
bool progress_shown_here = false;  // standard error is a terminal
// The clock's ticks when the run started and when progress was last drawn.
clock::rep started = 0;
clock::rep drawn = 0;

clock::rep ticks_now() { return clock::now().time_since_epoch().count(); }
std::size_t progress_width = 0;  // of the line on the screen; 0: none
bool colour = true;
bool coloured = false;  // a colour sequence has gone out
bool failed = false;
int console_error = 0;

std::array<char, BUFSIZ> out_buffer;
// Every text is formatted here first; the longest, --help's, fits.
std::array<char, 8192> text;

void fail_console() {
  if (!failed) {
    console_error = errno;
  }
  failed = true;
}

// Leaves out every ESC [ ... m sequence of text, in place; returns the
// length left.
std::size_t without_colour(char* t, std::size_t n) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == '\033' && i + 1 < n && t[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < n && ((t[j] >= '0' && t[j] <= '9') || t[j] == ';')) {
        ++j;
      }
      if (j < n && t[j] == 'm') {
        i = j;
        continue;
      }
    }
    t[out++] = t[i];
  }
  return out;
}

// The last two characters written to standard output: a run's part ends
// on an empty line when they are two line feeds.
std::array<char, 2> last_two = {'\n', '\n'};

// Takes the progress line off the screen, before any other text.
void erase_progress() {
  if (progress_width == 0) {
    return;
  }
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress_width), "");
  std::fflush(stderr);
  progress_width = 0;
}

// Writes the size bytes formatted in text.
void put_text(std::size_t size) {
  erase_progress();
  if (!colour) {
    size = without_colour(text.data(), size);
  } else if (std::memchr(text.data(), '\033', size) != nullptr) {
    coloured = true;
  }
  if (std::fwrite(text.data(), 1, size, stdout) != size) {
    fail_console();
  }
  if (interactive && std::fflush(stdout) != 0) {
    fail_console();
  }
  for (std::size_t i = size > 2 ? size - 2 : 0; i < size; ++i) {
    last_two[0] = last_two[1];
    last_two[1] = text[i];
  }
}

}  // namespace

bool at_blank_line() { return last_two[0] == '\n' && last_two[1] == '\n'; }

void open_console() {
  started = ticks_now();
  interactive = prepare_terminal();
  progress_shown_here = error_is_terminal();
  // One thread, and nothing sets the environment.
  const char* no_color =
      std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
  colour = no_color == nullptr || no_color[0] == '\0';
  // Fully buffered even on a terminal, where the C library would flush at
  // every line feed, inside a text; say() flushes at the end of each text.
  std::setvbuf(stdout, out_buffer.data(), _IOFBF, out_buffer.size());
}

void say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (n < 0) {
    fail_console();
    return;
  }
  put_text(std::min(static_cast<std::size_t>(n), text.size() - 1));
}

void say_text(std::string_view t) {
  put_text(t.copy(text.data(), text.size()));
}

namespace {

// True, at most every quarter second once the run has gone on for a second,
// where standard error is a terminal: the progress line is drawn now.
bool progress_due() {
  using namespace std::chrono_literals;
  if (!progress_shown_here) {
    return false;
  }
  const clock::rep now = ticks_now();
  const auto since = [&](clock::rep then) { return clock::duration(now - then); };
  if (since(started) < 1s || since(drawn) < 250ms) {
    return false;
  }
  drawn = now;
  return true;
}

// Draws the progress line, no wider than a line of a wide terminal.
void draw_progress(std::string line) {
  constexpr std::size_t kWidest = 159;
  line.resize(std::min(line.size(), kWidest));
  // Blanks over what a longer line before left.
  const std::size_t width = line.size();
  const std::size_t pad = progress_width > width ? progress_width - width : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(stderr);
  progress_width = width + pad;
}

}  // namespace

std::string progress_text(std::string_view name, std::uint64_t done,
                          std::uint64_t total, std::uint64_t messages) {
  const std::string indexed = ", " + std::to_string(messages) +
                              (messages == 1 ? " message" : " messages") +
                              " indexed";
  if (total == 0) {
    return std::string(name) + ": " + std::to_string(done >> 20) +
           " MiB read" + indexed;
  }
  return std::string(name) + ": " +
         std::to_string(std::min(done, total) * 100 / total) + "% read" +
         indexed;
}

std::string writing_text(std::string_view name, std::uint64_t done,
                         std::uint64_t total) {
  return std::string(name) + ": writing the new packet, " +
         std::to_string(total > 0 ? std::min(done, total) * 100 / total : 0) +
         "%";
}

void show_progress(std::string_view name, std::uint64_t done,
                   std::uint64_t total, std::uint64_t messages) {
  if (progress_due()) {
    draw_progress(progress_text(name, done, total, messages));
  }
}

void show_writing(std::string_view name, std::uint64_t done,
                  std::uint64_t total) {
  if (progress_due()) {
    draw_progress(writing_text(name, done, total));
  }
}

std::string progress_eraser() {
  return progress_shown_here ? "\r" + std::string(159, ' ') + "\r" : "";
}

void tell_reason(std::string_view name, const std::string& reason) {
  // The failure's line first, also where both streams go to one file.
  erase_progress();
  if (std::fflush(stdout) != 0) {
    fail_console();
  }
  std::fprintf(stderr, "vorndal: %.*s: %s\n", static_cast<int>(name.size()),
               name.data(), reason.c_str());
}

void say_error(const char* format, ...) {
  std::array<char, 1024> line;
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  erase_progress();
  if (n >= 0) {
    std::fprintf(stderr, "vorndal: %s\n", line.data());
  }
}

int close_console(int status) {
  erase_progress();
  if (interactive && coloured) {
    say("\033[0m");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fail_console();
  }
  if (failed) {
    // Said where it can be: standard output is what failed.
    tell_reason("standard output",
                console_error != 0
                    ? std::generic_category().message(console_error)
                    : "cannot be written to");
  }
  return failed ? first_failure(status, kConsoleFailed) : status;
}

}  // namespace vorndal
