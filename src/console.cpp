#include "console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "status.h"

namespace vorndal {
namespace {

bool interactive = false;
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

// Writes the size bytes formatted in text.
void put_text(std::size_t size) {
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
}

}  // namespace

void open_console() {
  interactive = prepare_terminal();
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

void tell_reason(std::string_view name, const std::string& reason) {
  // The failure's line first, also where both streams go to one file.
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
  if (n >= 0) {
    std::fprintf(stderr, "vorndal: %s\n", line.data());
  }
}

int close_console(int status) {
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
