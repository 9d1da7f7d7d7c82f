// vorndal: rebuilds a QWK packet's index files in the current directory.
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"

int main(int argc, char** argv) {
  vorndal::open_console();
  const std::vector<std::string> arguments =
      vorndal::program_arguments(argc, argv);
  // These pointers borrow the buffers of the strings in arguments, which must stay alive and
  // unchanged while args is used.
  std::vector<const char*> args;
  args.reserve(arguments.size());
  for (const std::string& arg : arguments) {
    args.push_back(arg.c_str());
  }
  const vorndal::command c =
      vorndal::parse_command_line(args, vorndal::takes_slash_options());
  const int status = vorndal::run_command(c);
  vorndal::wait_for_enter_if_own_console();
  // The process exits with what close_console returns for status, which need not be status itself.
  return vorndal::close_console(status);
}
