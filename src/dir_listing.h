// What the current directory held: read once per run, for the names that
// unpackers leave in another case than QWK's upper-case one.
#ifndef VORNDAL_DIR_LISTING_H
#define VORNDAL_DIR_LISTING_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "format.h"

namespace vorndal {

// The directory is listed once, the first time the run needs to know what it
// holds (the first record of the first conference, or a message file missing
// in upper case), and never again: a packet of thousands of conferences would
// otherwise list it thousands of times. The tables are of fixed size, however
// large the directory.
class dir_listing {
 public:
  // Lists the current directory if that has not been tried yet. Returns
  // kListingFailed, after one line that says so, on the call whose listing
  // failed; kOk otherwise.
  int read_once();

  // False until a listing has been read whole.
  bool usable() const { return state_ == state::read; }

  // Of the entries that are conf's index file name in some case, the first in
  // byte order, so that every run picks the same twin; nothing if none.
  std::optional<ndx_spelling> ndx_spelling_of(std::uint16_t conf) const;

  // Likewise for the message file's name, "MESSAGES.DAT" in some case.
  std::optional<std::string> message_file() const;

 private:
  enum class state { unread, read, failed };
  state state_ = state::unread;
  // Per conference: 0, or 1 plus the first spelling present.
  std::array<std::uint8_t, 65536> ndx_{};
  // The first spelling of MESSAGES.DAT present, or empty.
  std::array<char, 13> messages_{};
};

}  // namespace vorndal

#endif  // VORNDAL_DIR_LISTING_H
