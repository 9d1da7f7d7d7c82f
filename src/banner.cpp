#include "console.h"
#include "vorndal.h"

namespace vorndal {

void write_banner() {
  say("\n\033[0;32m-------------------------------------------");
  say("\n\033[1;31mVORNDAL - \033[36mNDX Builder by Quillfen Software");
  say("\n Version \033[32m8.2\033[36m\n");
  say("\n '\033[44mDon't worry... We practice safe hex...\033[40m'");
  say("\n\033[0;32m-------------------------------------------\n");
  say("-------------------------------------------\n\n");
}

}  // namespace vorndal
