// The command line. Options are read before anything else happens, and a
// bad one stops the run before any file is touched.
#ifndef VORNDAL_COMMAND_LINE_H
#define VORNDAL_COMMAND_LINE_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorndal {

struct command {
  enum class action { plain, fresh, check, help, version, usage_error };
  action what = action::plain;
  std::string_view bad{};  // for usage_error: the argument not understood
  // For usage_error: the option before bad, when bad is another option it
  // cannot go with (--fresh --check).
  std::string_view excluded_by{};
  // For usage_error: the option before bad, when bad asks for the same
  // (--fresh --fresh, -h --help): the option is given twice.
  std::string_view repeats{};
  std::vector<std::string_view> paths{};  // the packets named, in order
};

// What the arguments (the program's name left out) ask for: with none, the
// plain run in the current directory; at most one of --fresh,
// --check, -h/--help, -V/--version (and "/?" where slash_options), and, but
// for help and the version, any number of paths ("--" ends the options).
// Anything else is a usage error naming the first argument that is not
// understood, or the two options that exclude each other.
command parse_command_line(std::span<const char* const> args,
                           bool slash_options);

// Works, as what asks, on the packet unpacked in the directory path, or in
// the current one if path is empty. Returns the exit status, with changed
// set to whether the run changed the index.
int run_on_directory(const std::string& path, command::action what,
                     bool& changed);

// Does what the command asks. Returns the exit status.
int run_command(const command& c);

}  // namespace vorndal

#endif  // VORNDAL_COMMAND_LINE_H
