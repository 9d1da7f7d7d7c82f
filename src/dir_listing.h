// What the current directory held: read once per run, for the names that
// producers and unpackers spell in other ways than QWK's upper-case one.
#ifndef VORNDAL_DIR_LISTING_H
#define VORNDAL_DIR_LISTING_H

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_paths.h"
#include "format.h"
#include "ndx_names.h"
#include "packet_listing.h"

namespace vorndal {

// Calls visit(name, kind) for each entry of the current directory whose name
// is all ASCII, as every name this tool looks for is, kind telling what the
// entry itself is (a link is "other"); one listing, no call per entry where
// the system says what kind each entry is. Returns false, with why, if the
// directory cannot be listed.
bool for_each_entry(
    const std::function<void(std::string_view, entry_kind)>& visit,
    std::string& why);

// The directory is listed once, when the run starts (or when the message
// file is missing in upper case), and never again for lookups: a packet of
// thousands of conferences would otherwise list it thousands of times.
class dir_listing {
 public:
  dir_listing() : names_(dos_paths(), true) {}

  // Lists the current directory if that has not been tried yet. Returns
  // kListingFailed, after one line that says so, on the call whose listing
  // failed; kOk otherwise.
  int read_once();

  // False until a listing has been read whole.
  bool usable() const { return state_ == state::read; }

  // What the listing found: empty while it is not usable.
  const packet_listing& names() const { return names_; }

  // With the directory unlisted: tests each slot's name in its spellings,
  // those found taken into names() as a listing would have them; a slot
  // whose test fails goes into untestable with why, for a second file could
  // split its conference.
  void probe(std::span<const ndx_slot> slots,
             std::vector<std::pair<ndx_slot, std::string>>& untestable);

  // True if the slot's final name ("007.NDX", "PERSONAL.NDX") is a
  // directory; with the directory unlisted, tested by name.
  bool final_is_directory(ndx_slot slot) const;

 private:
  enum class state { unread, read, failed };
  state state_ = state::unread;
  packet_listing names_;
};

}  // namespace vorndal

#endif  // VORNDAL_DIR_LISTING_H
