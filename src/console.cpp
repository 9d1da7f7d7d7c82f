#include "console.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "status.h"

namespace vorndal {
namespace {

bool interactive = false;
bool failed = false;

// Not the heap: the tool allocates nothing of its own.
std::array<char, BUFSIZ> out_buffer;

}  // namespace

void open_console() {
  interactive = prepare_terminal();
  // Fully buffered even on a terminal, where the C library would flush at
  // every line feed, inside a text; say() flushes at the end of each text.
  std::setvbuf(stdout, out_buffer.data(), _IOFBF, out_buffer.size());
}

void say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = std::vprintf(format, args);
  va_end(args);
  if (written < 0) {
    failed = true;
  }
  if (interactive && std::fflush(stdout) != 0) {
    failed = true;
  }
}

int close_console(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    failed = true;
  }
  return failed ? first_failure(status, kConsoleFailed) : status;
}

}  // namespace vorndal
