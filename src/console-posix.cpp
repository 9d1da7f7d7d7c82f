#include <unistd.h>

#include "console.h"

namespace vorndal {

// Terminals here interpret ANSI colour sequences as they are.
bool prepare_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace vorndal
