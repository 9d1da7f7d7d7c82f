#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "console.h"

namespace vorndal {

// Terminals here interpret ANSI colour sequences as they are. A reader that
// goes away (vorndal | head) must not stop the index half-built: its writes
// fail instead, and the run goes on.
bool prepare_terminal() {
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail, told with its reason, rather than
  // end the process half-way.
  signal(SIGXFSZ, SIG_IGN);
  return isatty(STDOUT_FILENO) == 1;
}

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void wait_for_enter_if_own_console() {}

bool takes_slash_options() { return false; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace vorndal
