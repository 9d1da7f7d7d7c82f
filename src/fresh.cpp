// The end of a rebuild from scratch (vorndal --fresh) in a directory. The
// scan built the whole index in memory; only once it has succeeded is each
// file written under a temporary name of its own, in one write, and made
// durable; then they are put in place one slot at a time, each over its
// final name in one step, the old files removed after, and the directory
// made durable last. A run stopped part of the way leaves some conferences
// new and some old, each whole; the next --fresh run mends that.
#include "fresh.h"

#include <string>
#include <vector>

#include "banner.h"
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

// Writes each file of index under its temporary name, stopping at the first
// that fails: nothing will be replaced then. made lists those written.
int write_temporaries(memory_index& index, std::vector<ndx_slot>& made) {
  int status = kOk;
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    if (status != kOk) {
      return;
    }
    const ndx_name shown = final_name(slot);
    std::string why;
    switch (write_new_file(temp_name(slot).data(), pieces, why)) {
      case write_result::ok:
        made.push_back(slot);
        return;
      case write_result::not_opened:
        status = tell(failure::index_open, shown.data(), why);
        return;
      case write_result::write_failed:
        status = tell(failure::index_write, shown.data(), why);
        return;
      case write_result::close_failed:
        status = tell(failure::index_close, shown.data(), why);
        return;
    }
  });
  return status;
}

// A directory under a final name would stop its rename half-way through the
// commit: it is found before anything is replaced.
int check_targets(const dir_listing& listing,
                  const std::vector<ndx_slot>& made) {
  int status = kOk;
  for (const ndx_slot slot : made) {
    if (listing.final_is_directory(slot)) {
      status = first_failure(status, tell(failure::index_open,
                                          final_name(slot).data(),
                                          "is a directory"));
    }
  }
  return status;
}

// Puts each new file in place; replaced[i] says whether made[i] is.
int put_in_place(const std::vector<ndx_slot>& made,
                 std::vector<bool>& replaced) {
  int status = kOk;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const ndx_slot slot = made[i];
    std::string why;
    if (replace_entry(temp_name(slot).data(), final_name(slot).data(), why)) {
      replaced[i] = true;
    } else {
      status = first_failure(
          status, tell(failure::index_replace, final_name(slot).data(), why));
      remove_entry(temp_name(slot).data(), why);
    }
  }
  return status;
}

// Removes the old index files of the listing but the new ones, and those of
// a slot whose new file could not be put in place: that conference keeps
// its old file. A directory under an index name is no index file, and not
// this tool's to remove.
int remove_old(const packet& p, const dir_listing& listing,
               const std::vector<ndx_slot>& made,
               const std::vector<bool>& replaced) {
  enum class slot_end : std::uint8_t { none, kept_old, new_in_place };
  std::vector<slot_end> end(kSlots, slot_end::none);
  for (std::size_t i = 0; i < made.size(); ++i) {
    end[made[i]] = replaced[i] ? slot_end::new_in_place : slot_end::kept_old;
  }
  int status = kOk;
  for (const index_file& f : listing.index_files()) {
    if (f.kind == entry_kind::directory || end[f.slot] == slot_end::kept_old ||
        (end[f.slot] == slot_end::new_in_place && p.is_final(f))) {
      continue;
    }
    std::string why;
    if (!remove_entry(f.name.c_str(), why)) {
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

commit_end commit_fresh(memory_index& index, const packet& p,
                        const dir_listing& listing, int& status) {
  std::vector<ndx_slot> made;
  int s = write_temporaries(index, made);
  if (s == kOk) {
    s = check_targets(listing, made);
  }
  // The new files' data reaches the disk before any name does: a power cut
  // must not leave a name over an empty file.
  std::string why;
  if (s == kOk && !made_durable(why)) {
    s = tell(failure::not_durable_new, ".", why);
  }
  if (s != kOk) {
    discard(made);
    status = first_failure(status, s);
    return commit_end::nothing_replaced;
  }
  std::vector<bool> replaced(made.size());
  s = put_in_place(made, replaced);
  // Told in the order a plain run makes the files in.
  std::vector<bool> in_place(kSlots);
  for (std::size_t i = 0; i < made.size(); ++i) {
    in_place[made[i]] = replaced[i];
  }
  for (const ndx_slot slot : index.slots_met()) {
    if (in_place[slot]) {
      announce(slot);
    }
  }
  s = first_failure(s, remove_old(p, listing, made, replaced));
  if (!directory_made_durable(why)) {
    s = first_failure(s, tell(failure::not_durable_directory, ".", why));
  }
  status = first_failure(status, s);
  return s == kOk ? commit_end::done : commit_end::partly_replaced;
}

}  // namespace vorndal
