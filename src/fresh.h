// vorndal --fresh in a directory: the whole index, built in memory by the
// scan, written under temporary names and put in place of the old one.
#ifndef VORNDAL_FRESH_H
#define VORNDAL_FRESH_H

#include "dir_listing.h"
#include "memory_index.h"
#include "qwk_packet.h"

namespace vorndal {

// Writes every file of index that differs from the packet's own file of its
// slot under its temporary name, makes them durable, puts each in place
// under its slot's own name and removes the old index files of the listing
// that a rebuild does not keep, announcing each file once it is in place or
// gone. status gets the first failure, told; unchanged if there was nothing
// to write or remove.
commit_end commit_fresh(memory_index& index, packet& p, int& status);

// Removes the temporary files a stopped rebuild left, before a new one.
void remove_leftovers(const dir_listing& listing);

}  // namespace vorndal

#endif  // VORNDAL_FRESH_H
