// vorndal: rebuilds a QWK packet's conference index files. Arguments are
// ignored; everything happens in the current directory.
#include "console.h"
#include "vorndal.h"

int main() {
  vorndal::open_console();
  vorndal::write_banner();
  return vorndal::build_ndx();
}
