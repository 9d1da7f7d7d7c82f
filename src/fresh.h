// vorndal --fresh in a directory: the whole index, built in memory by the
// scan, written under temporary names and put in place of the old one.
#ifndef VORNDAL_FRESH_H
#define VORNDAL_FRESH_H

#include <span>

#include "dir_listing.h"
#include "ndx_names.h"
#include "plan.h"
#include "qwk_packet.h"

namespace vorndal {

// Carries out plan, which changes something: writes each file it writes
// under its temporary name, makes them durable, puts each in place under its
// slot's own name and removes the old index files it removes, announcing
// each file once it is in place (in order) or gone. status gets the first
// failure, told.
commit_end commit_fresh(const index_plan& plan, std::span<const ndx_slot> order,
                        int& status);

// Removes the temporary files a stopped run left, before a new one.
void remove_leftovers(const dir_listing& listing);

}  // namespace vorndal

#endif  // VORNDAL_FRESH_H
