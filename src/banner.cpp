#include <cstdio>

#include "vorndal.h"

namespace vorndal {

void write_banner() {
  std::fputs("\n\033[0;32m-------------------------------------------", stdout);
  std::fputs("\n\033[1;31mVORNDAL - \033[36mNDX Builder by Quillfen Software",
             stdout);
  std::fputs("\n Version \033[32m8.2\033[36m\n", stdout);
  std::fputs("\n '\033[44mDon't worry... We practice safe hex...\033[40m'",
             stdout);
  std::fputs("\n\033[0;32m-------------------------------------------\n",
             stdout);
  std::fputs("-------------------------------------------\n\n", stdout);
}

}  // namespace vorndal
