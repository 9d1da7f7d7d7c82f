// The texts every kind of run shows: the banner, and the notice of an index
// file made.
#ifndef VORNDAL_BANNER_H
#define VORNDAL_BANNER_H

#include <string_view>

#include "format.h"
#include "ndx_names.h"

namespace vorndal {

// Writes the banner, after open_console(). Returns nothing: the banner has no
// failure of its own.
void write_banner();

// Tells the user that the slot's index file, name, has been made.
void announce(ndx_slot slot, std::string_view name);

// Tells the user that a rebuild has written the index file name anew, in
// place of the one there.
void announce_replacing(std::string_view name);

struct slot_plan;

// Tells the user that a rebuild has put the slot's file in place: made, or
// written anew.
void announce_written(const slot_plan& s);

// Tells the user that a rebuild has removed the index file name: a twin of
// its conference's own file, or a file of a conference without messages.
void announce_removal(std::string_view name);

}  // namespace vorndal

#endif  // VORNDAL_BANNER_H
