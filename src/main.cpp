// vorndal: rebuilds a QWK packet's conference index files. Arguments are
// ignored; everything happens in the current directory.
#include "vorndal.h"

int main() {
  vorndal::write_banner();
  return vorndal::build_ndx();
}
