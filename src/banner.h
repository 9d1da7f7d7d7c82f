// The texts every kind of run shows: the banner, and the notice of an index
// file made.
#ifndef VORNDAL_BANNER_H
#define VORNDAL_BANNER_H

#include "format.h"

namespace vorndal {

// Writes the banner, after open_console(). Returns nothing: the banner has no
// failure of its own.
void write_banner();

// Tells the user that the slot's index file has been made.
void announce(ndx_slot slot);

}  // namespace vorndal

#endif  // VORNDAL_BANNER_H
