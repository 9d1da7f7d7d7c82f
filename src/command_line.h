// The command line. Options are read before anything else happens, and a
// bad one stops the run before any file is touched.
#ifndef VORNDAL_COMMAND_LINE_H
#define VORNDAL_COMMAND_LINE_H

#include <span>
#include <string_view>

namespace vorndal {

struct command {
  enum class action { append, fresh, help, version, usage_error };
  action what = action::append;
  std::string_view bad{};  // for usage_error: the argument not understood
};

// What the arguments (the program's name left out) ask for: with none, the
// run that appends; one of --fresh, -h/--help, -V/--version (and "/?" where
// slash_options); anything else, or more than one, a usage error naming the
// first argument that is not understood.
command parse_command_line(std::span<const char* const> args,
                           bool slash_options);

// Does what the command asks. Returns the exit status.
int run_command(const command& c);

}  // namespace vorndal

#endif  // VORNDAL_COMMAND_LINE_H
