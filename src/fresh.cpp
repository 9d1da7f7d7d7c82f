// The end of a rebuild from scratch (vorndal --fresh) in a directory. The
// scan built the whole index in memory; only once it has succeeded is each
// file that differs from the one there written under a temporary name of
// its own, in one write, and made durable; then they are put in place one
// slot at a time, each over the name its conference's file has (a new one
// upper-case) in one step, the twins and stale files removed after, and the
// directory made durable last. A file that already holds the rebuild's
// records is not touched. A run stopped part of the way leaves some conferences
// new and some old, each whole; the next --fresh run mends that.
#include "fresh.h"

#include <algorithm>
#include <string>
#include <vector>

#include "banner.h"
#include "check.h"
#include "failure.h"
#include "files.h"
#include "status.h"

namespace vorndal {
namespace {

void discard(const std::vector<ndx_slot>& made) {
  std::string why;
  for (const ndx_slot slot : made) {
    remove_entry(temp_name(slot).data(), why);
  }
}

// Writes each file of index that differs from the packet's own file of its
// slot under its temporary name, stopping at the first that fails: nothing
// will be replaced then. made lists those written, kept the slots whose own
// file already holds the rebuild's records: it is left as it is.
int write_temporaries(memory_index& index, packet& p,
                      std::vector<ndx_slot>& made, std::vector<bool>& kept) {
  int status = kOk;
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    if (status != kOk) {
      return;
    }
    if (const index_file* own = p.own_file(slot);
        own != nullptr &&
        compare_with_rebuild(p, *own, pieces).right()) {
      kept[slot] = true;
      return;
    }
    const std::string shown = p.target_name(slot);
    std::string why;
    switch (write_new_file(temp_name(slot).data(), pieces, why)) {
      case write_result::ok:
        made.push_back(slot);
        return;
      case write_result::not_opened:
        status = tell(failure::index_open, shown, why);
        return;
      case write_result::write_failed:
        status = tell(failure::index_write, shown, why);
        return;
      case write_result::close_failed:
        status = tell(failure::index_close, shown, why);
        return;
    }
  });
  return status;
}

// A directory under a final name, where the slot has no file of its own,
// would stop its rename half-way through the commit: it is found before
// anything is replaced.
int check_targets(packet& p, const dir_listing& listing,
                  const std::vector<ndx_slot>& made) {
  int status = kOk;
  for (const ndx_slot slot : made) {
    if (p.own_file(slot) == nullptr && listing.final_is_directory(slot)) {
      status = first_failure(status, tell(failure::index_open,
                                          final_name(slot).data(),
                                          "is a directory"));
    }
  }
  return status;
}

// Puts each new file in place, under its slot's own file's name or else the
// final one; replaced[i] says whether made[i] is.
int put_in_place(packet& p, const std::vector<ndx_slot>& made,
                 std::vector<bool>& replaced) {
  int status = kOk;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const ndx_slot slot = made[i];
    const std::string target = p.target_name(slot);
    std::string why;
    if (replace_entry(temp_name(slot).data(), target.c_str(), why)) {
      replaced[i] = true;
    } else {
      status = first_failure(status,
                             tell(failure::index_replace, target, why));
      remove_entry(temp_name(slot).data(), why);
    }
  }
  return status;
}

// What becomes of a slot's files in the commit.
enum class slot_end : std::uint8_t {
  none,          // no records: every file of it goes
  kept_old,      // its new file could not be put in place: all stay
  new_in_place,  // its own file (or final name) holds the new records
};

// True if f is a file the commit removes: a twin of a slot's own file, or
// a file of a slot without records. A directory under an index name is no
// index file, and not this tool's to remove.
bool removed(packet& p, const index_file& f, slot_end end) {
  return f.kind != entry_kind::directory && end != slot_end::kept_old &&
         !(end == slot_end::new_in_place && p.is_own(f));
}

// Removes the old index files that the commit removes, each told once it
// is gone.
int remove_old(packet& p, const std::vector<slot_end>& end) {
  int status = kOk;
  for (const index_file& f : p.index_files()) {
    if (!removed(p, f, end[f.slot])) {
      continue;
    }
    std::string why;
    if (remove_entry(f.name.c_str(), why)) {
      announce_removal(f.name);
    } else {
      status = first_failure(status, tell(failure::index_remove, f.name, why));
    }
  }
  return status;
}

}  // namespace

void remove_leftovers(const dir_listing& listing) {
  std::string why;
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if (listing.has_leftover(slot)) {
      // If it cannot go, the new temporary file cannot be made either, and
      // that is told.
      remove_entry(temp_name(slot).data(), why);
    }
  }
}

commit_end commit_fresh(memory_index& index, packet& p,
                        const dir_listing& listing, int& status) {
  std::vector<ndx_slot> made;
  std::vector<bool> kept(kSlots);
  int s = write_temporaries(index, p, made, kept);
  if (s == kOk) {
    s = check_targets(p, listing, made);
  }
  std::vector<slot_end> end(kSlots, slot_end::none);
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if (kept[slot]) {
      end[slot] = slot_end::new_in_place;
    }
  }
  for (const ndx_slot slot : made) {
    end[slot] = slot_end::new_in_place;
  }
  if (s == kOk && made.empty() &&
      std::none_of(p.index_files().begin(), p.index_files().end(),
                   [&](const index_file& f) {
                     return removed(p, f, end[f.slot]);
                   })) {
    return commit_end::unchanged;
  }
  // The new files' data reaches the disk before any name does: a power cut
  // must not leave a name over an empty file.
  std::string why;
  if (s == kOk && !made.empty() && !made_durable(why)) {
    s = tell(failure::not_durable_new, ".", why);
  }
  if (s != kOk) {
    discard(made);
    status = first_failure(status, s);
    return commit_end::nothing_replaced;
  }
  std::vector<bool> replaced(made.size());
  s = put_in_place(p, made, replaced);
  // Told in the order a plain run makes the files in.
  std::vector<bool> in_place(kSlots);
  for (std::size_t i = 0; i < made.size(); ++i) {
    in_place[made[i]] = replaced[i];
    if (!replaced[i]) {
      end[made[i]] = slot_end::kept_old;
    }
  }
  for (const ndx_slot slot : index.slots_met()) {
    if (in_place[slot]) {
      announce(slot);
    }
  }
  s = first_failure(s, remove_old(p, end));
  if (!directory_made_durable(why)) {
    s = first_failure(s, tell(failure::not_durable_directory, ".", why));
  }
  status = first_failure(status, s);
  return s == kOk ? commit_end::done : commit_end::partly_replaced;
}

}  // namespace vorndal
