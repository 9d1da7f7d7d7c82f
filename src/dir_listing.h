// What the current directory held: read once per run, for the names that
// producers and unpackers spell in other ways than QWK's upper-case one.
#ifndef VORNDAL_DIR_LISTING_H
#define VORNDAL_DIR_LISTING_H

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "qwk_packet.h"

namespace vorndal {

// A name of a packet's file ("MESSAGES.DAT", "CONTROL.DAT") as the
// directory spells it, with its terminator.
using packet_name = std::array<char, 13>;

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
// thousands of conferences would otherwise list it thousands of times. The
// tables are of fixed size, however large the directory.
class dir_listing {
 public:
  // Lists the current directory if that has not been tried yet. Returns
  // kListingFailed, after one line that says so, on the call whose listing
  // failed; kOk otherwise.
  int read_once();

  // False until a listing has been read whole.
  bool usable() const { return state_ == state::read; }

  // How conf's existing index file is spelled, the preferred of several;
  // nothing if it has none.
  std::optional<ndx_spelling> ndx_spelling_of(std::uint16_t conf) const;

  // The spelling of the message file other than "MESSAGES.DAT" itself (that
  // is tried first), the first in byte order; of the personal index and the
  // control files, "PERSONAL.NDX" (and so on) if present, else the first in
  // byte order. Nothing if there is none.
  std::optional<packet_name> message_file() const { return name_of(messages_); }
  std::optional<packet_name> personal_file() const {
    return name_of(personal_);
  }
  std::optional<packet_name> control_file() const { return name_of(control_); }
  std::optional<packet_name> toreader_file() const {
    return name_of(toreader_);
  }

  // True if the directory held a rebuild's temporary file for slot, left by
  // a run that was stopped.
  bool has_leftover(ndx_slot slot) const { return leftovers_.test(slot); }

  // True if the slot's final name ("007.NDX", "PERSONAL.NDX") was a
  // directory; with the directory unlisted, tested by name.
  bool final_is_directory(ndx_slot slot) const;

  // Every index file the directory held, by slot and then name.
  const std::vector<index_file>& index_files() const { return index_; }

 private:
  std::optional<packet_name> name_of(const packet_name& n) const;
  void take(std::string_view name, entry_kind kind);

  enum class state { unread, read, failed };
  state state_ = state::unread;
  // Per conference: 0, or 1 plus the preferred spelling present.
  std::array<std::uint8_t, 65536> ndx_{};
  std::bitset<kSlots> leftovers_;
  std::bitset<kSlots> final_directories_;
  packet_name messages_{};
  packet_name personal_{};
  packet_name control_{};
  packet_name toreader_{};
  std::vector<index_file> index_;
};

}  // namespace vorndal

#endif  // VORNDAL_DIR_LISTING_H
