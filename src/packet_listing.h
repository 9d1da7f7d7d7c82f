// A packet's names, classified once, the same way whatever holds them (a
// directory's entries or a zip's): which are index files and of which slot,
// each slot's own file, the leftovers of a stopped rebuild, and the names
// the message and control files go by. Every mode reads the packet through
// this one listing, so that no two can disagree on which file is whose.
#ifndef VORNDAL_PACKET_LISTING_H
#define VORNDAL_PACKET_LISTING_H

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "ndx_names.h"

namespace vorndal {

// What an entry under an index file's name is.
enum class entry_kind { regular, directory, other };

// The slot of a ".NDX" entry whose name is no conference's and not the
// personal index's ("0-1.NDX", "65536.NDX"): readers take every ".NDX" for
// an index file, so a rebuild removes it. It sorts after every real slot.
inline constexpr ndx_slot kStraySlot = kSlots;

// An index file of the packet, as the packet was listed before the run
// wrote anything; entry is its place among a zip's entries.
struct index_file {
  ndx_slot slot;
  entry_kind kind;  // beside slot: the two take one word
  std::string name;
  std::size_t entry = 0;
  friend bool operator<(const index_file& a, const index_file& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.name < b.name;
  }
};

// The packet's files this tool reads.
enum class packet_file { messages, control, toreader };

class packet_listing {
 public:
  // any_case: the file system takes names in any case as one (Windows), so
  // that a directory "007.ndx" is in the way of a new "007.NDX". A
  // directory's run tries "MESSAGES.DAT" itself before it lists anything:
  // other_messages makes name_of give another spelling only.
  packet_listing(bool any_case, bool other_messages)
      : any_case_(any_case), other_messages_(other_messages) {}

  // Takes one entry; done() once all are in.
  void take(std::string_view name, entry_kind kind, std::size_t entry = 0);
  void done();
  void clear();

  // Every index file, by slot and then name; the stray ones last.
  const std::vector<index_file>& index_files() const { return index_; }

  // The slot's own file: the one a plain run fills or leaves, a rebuild
  // replaces under its own name, and a check compares. Of the slot's
  // entries that are no directory, the one under the name this tool gives
  // (final_name), else the first in byte order; nullptr if none. The others
  // are twins. Conference 0's is 000.NDX in any case or none: readers take
  // no other name that reads as 0 (0000.NDX, 0.NDX) for its file.
  const index_file* own_file(ndx_slot slot) const;
  bool is_own(const index_file& f) const { return own_file(f.slot) == &f; }

  // The name a rebuild writes a slot's file under: its own file's, else
  // final_name.
  std::string target_name(ndx_slot slot) const;

  // True if a directory is under the slot's final name, where a new file
  // would go.
  bool final_is_directory(ndx_slot slot) const {
    return final_directories_.test(slot);
  }

  // True if a rebuild's temporary file of the slot was left by a run that
  // was stopped.
  bool has_leftover(ndx_slot slot) const { return leftovers_.test(slot); }

  // The name one of the packet's files goes by: "MESSAGES.DAT" itself, the
  // spelling QWK gives it, else the first in byte order; empty if none.
  const std::string& name_of(packet_file which) const {
    return names_[static_cast<std::size_t>(which)];
  }
  // The entry of that name (a zip's), valid when the name is not empty.
  std::size_t entry_of(packet_file which) const {
    return entries_[static_cast<std::size_t>(which)];
  }

 private:
  bool any_case_;
  bool other_messages_;
  std::vector<index_file> index_;
  std::bitset<kSlots> final_directories_;
  std::bitset<kSlots> leftovers_;
  std::array<std::string, 3> names_;
  std::array<std::size_t, 3> entries_{};
};

}  // namespace vorndal

#endif  // VORNDAL_PACKET_LISTING_H
