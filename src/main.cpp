// vorndal: rebuilds a QWK packet's index files in the current directory.
#include <span>

#include "command_line.h"
#include "console.h"

int main(int argc, char** argv) {
  vorndal::open_console();
  // A program may be started with no argv[0] at all: then there is nothing
  // after it either.
  const std::span<const char* const> args =
      argc > 0 ? std::span<const char* const>(
                     argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  const vorndal::command c =
      vorndal::parse_command_line(args, vorndal::takes_slash_options());
  const int status = vorndal::run_command(c);
  vorndal::wait_for_enter_if_own_console();
  return vorndal::close_console(status);
}
