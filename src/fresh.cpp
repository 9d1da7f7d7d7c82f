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
#include "file_replacing.h"
#include "interrupts.h"
#include "ndx_names.h"
#include "plan.h"
#include "status.h"

namespace vorndal {
namespace {

// True if the slot's file is written in the commit.
bool written(const slot_plan& s) {
  return s.action == slot_action::rewrite || s.action == slot_action::make;
}

void discard(const std::vector<const slot_plan*>& made) {
  std::string why;
  for (const slot_plan* s : made) {
    remove_entry(temp_name(s->file->slot).data(), why);
  }
}

// Writes each file the plan writes under its temporary name, stopping at
// the first that fails: nothing will be replaced then. made lists those
// written.
int write_temporaries(const index_plan& plan,
                      std::vector<const slot_plan*>& made) {
  for (const slot_plan& s : plan.slots) {
    if (!written(s)) {
      continue;
    }
    std::string why;
    switch (
        write_new_file(temp_name(s.file->slot).data(), s.file->pieces, why)) {
      case write_result::ok:
        made.push_back(&s);
        continue;
      case write_result::not_opened:
        return tell(failure::index_open, s.name(), why);
      case write_result::write_failed:
        return tell(failure::index_write, s.name(), why);
      case write_result::close_failed:
        return tell(failure::index_close, s.name(), why);
    }
  }
  return kOk;
}

// A directory under a final name, where the slot has no file of its own,
// would stop its rename half-way through the commit: the plan finds it
// before anything is replaced.
int check_targets(const index_plan& plan) {
  int status = kOk;
  for (const slot_plan& s : plan.slots) {
    if (s.action == slot_action::blocked) {
      status =
          first_failure(status, tell(failure::index_open, s.name(), s.why()));
    }
  }
  return status;
}

// Puts each new file in place, under its slot's own file's name or else the
// final one; in_place[slot] says whether it is.
int put_in_place(const std::vector<const slot_plan*>& made,
                 std::vector<bool>& in_place) {
  int status = kOk;
  for (const slot_plan* s : made) {
    const ndx_name temp = temp_name(s->file->slot);
    std::string why;
    if (replace_entry(temp.data(), s->name().c_str(), why)) {
      in_place[s->file->slot] = true;
    } else {
      status =
          first_failure(status, tell(failure::index_replace, s->name(), why));
      remove_entry(temp.data(), why);
    }
  }
  return status;
}

// Removes the files the plan removes, each told once it is gone; but the
// twins of a slot whose new file could not be put in place stay with it.
int remove_old(const index_plan& plan, const std::vector<bool>& kept_old) {
  int status = kOk;
  for (const index_file* f : plan.removed) {
    if (f->slot < kSlots && kept_old[f->slot]) {
      continue;
    }
    std::string why;
    if (remove_entry(f->name.c_str(), why)) {
      announce_removal(f->name);
    } else {
      status = first_failure(status, tell(failure::index_remove, f->name, why));
    }
  }
  return status;
}

}  // namespace

void remove_leftovers(const dir_listing& listing) {
  std::string why;
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if (listing.names().has_leftover(slot)) {
      // If it cannot go, the new temporary file cannot be made either, and
      // that is told.
      remove_entry(temp_name(slot).data(), why);
    }
  }
}

commit_end commit_fresh(const index_plan& plan, std::span<const ndx_slot> order,
                        int& status) {
  std::vector<const slot_plan*> made;
  int s = check_targets(plan);
  if (s == kOk) {
    // An interrupt from now removes the new files that are made.
    interrupt_names temporaries(
        static_cast<std::size_t>(
            std::count_if(plan.slots.begin(), plan.slots.end(), written)),
        sizeof(ndx_name));
    for (const slot_plan& p : plan.slots) {
      if (written(p)) {
        temporaries.add(temp_name(p.file->slot).data());
      }
    }
    remove_too_on_interrupt(std::move(temporaries));
    s = write_temporaries(plan, made);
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
  // The names, the removals, the directory's sync and their lines, whole:
  // an interrupt then ends the run once they are told.
  const interrupts_held held;
  std::vector<bool> in_place(kSlots);
  s = put_in_place(made, in_place);
  std::vector<bool> kept_old(kSlots);
  std::vector<const slot_plan*> of_slot(kSlots);
  for (const slot_plan* m : made) {
    kept_old[m->file->slot] = !in_place[m->file->slot];
    of_slot[m->file->slot] = m;
  }
  // Told in the order a plain run makes the files in.
  for (const ndx_slot slot : order) {
    if (in_place[slot]) {
      announce_written(*of_slot[slot]);
    }
  }
  s = first_failure(s, remove_old(plan, kept_old));
  if (!directory_made_durable(why)) {
    s = first_failure(s, tell(failure::not_durable_directory, ".", why));
  }
  status = first_failure(status, s);
  tell_on_interrupt(interrupted_after_line(s == kOk), reason_prefix("."));
  return s == kOk ? commit_end::done : commit_end::partly_replaced;
}

}  // namespace vorndal
