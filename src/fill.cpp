#include "fill.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "banner.h"
#include "check.h"
#include "failure.h"
#include "file_replacing.h"
#include "interrupts.h"
#include "plan.h"
#include "status.h"

namespace vorndal {
namespace {

using result = file_comparison::result;

// What the plain run does with one slot of the plan.
enum class step : std::uint8_t {
  none,        // right already
  make,        // no file of its own: one is made
  fill,        // its own file was there empty: it gets the records
  left_alone,  // its own file holds other records: kept as it is, named
  held_back,   // the personal index, every letter of which is in a
               // conference file left alone: not made, named
  failed,      // cannot be made or filled: told
};

struct slot_work {
  const slot_plan* plan = nullptr;
  step what = step::none;
  failure f = failure::index_open;
  std::string why;
  // The bytes written, when they are not the rebuild's (a personal index
  // without the letters of files left alone or failed).
  std::vector<std::uint8_t> own_bytes;
  bool placed = false;
  // Made without the letters of files left alone: it differs from a
  // rebuild's, and is named with them.
  bool short_of_letters = false;
};

void fail(slot_work& w, failure f, std::string why) {
  w.what = step::failed;
  w.f = f;
  w.why = std::move(why);
}

// What the plain run does with the slot s, as the plan found it.
void decide(const slot_plan& s, slot_work& w) {
  w.plan = &s;
  switch (s.action) {
    case slot_action::right:
      return;
    case slot_action::blocked:
      fail(w, failure::index_open, s.why);
      return;
    case slot_action::make:
      w.what = step::make;
      return;
    case slot_action::rewrite:
      break;
  }
  const file_comparison& c = s.found;
  switch (c.r) {
    case result::not_regular:
    case result::unopened:
      fail(w, failure::index_open, c.why);
      return;
    case result::unread:
      fail(w, failure::index_unread, c.why);
      return;
    case result::torn:
      // Records added after part of one would all be shifted.
      fail(w, failure::index_damaged,
           "holds " + std::to_string(c.bytes) +
               " bytes, not whole 5-byte records");
      return;
    case result::differs:
      w.what = c.bytes == 0 ? step::fill : step::left_alone;
      return;
    case result::same:
    case result::conference_byte:
      return;
  }
}

// A record's block, as its 4 MBF bytes read little-endian: for positive
// numbers that order is the numbers' own.
std::uint32_t block_key(const std::uint8_t* r) {
  return std::uint32_t{r[0]} | std::uint32_t{r[1]} << 8 |
         std::uint32_t{r[2]} << 16 | std::uint32_t{r[3]} << 24;
}

// The personal index's records without the letters whose conference file
// is left alone or failed: a reader matches each personal record to its
// conference's file, and one crashes on a record it cannot find there.
// Sets any_left to whether a letter went for a file left alone.
std::vector<std::uint8_t> letters_kept(const rebuilt_file& personal,
                                       const std::vector<slot_work>& work,
                                       bool& any_left) {
  std::vector<std::pair<std::uint32_t, bool>> skipped;  // block, left alone
  for (const slot_work& w : work) {
    if (w.plan->file->slot == kPersonalSlot ||
        (w.what != step::left_alone && w.what != step::failed)) {
      continue;
    }
    for (const auto piece : w.plan->file->pieces) {
      for (std::size_t i = 0; i + kRecordSize <= piece.size();
           i += kRecordSize) {
        skipped.emplace_back(block_key(piece.data() + i),
                             w.what == step::left_alone);
      }
    }
  }
  std::sort(skipped.begin(), skipped.end());
  std::vector<std::uint8_t> kept;
  for (const auto piece : personal.pieces) {
    for (std::size_t i = 0; i + kRecordSize <= piece.size(); i += kRecordSize) {
      const std::uint8_t* r = piece.data() + i;
      const auto at =
          std::lower_bound(skipped.begin(), skipped.end(),
                           std::pair<std::uint32_t, bool>{block_key(r), false});
      if (at != skipped.end() && at->first == block_key(r)) {
        any_left = any_left || at->second;  // a block is one conference's
        continue;
      }
      kept.insert(kept.end(), r, r + kRecordSize);
    }
  }
  return kept;
}

// Writes the new file of each slot that gets one under its temporary name;
// a file that cannot be written is a failure of its slot. personal says
// whether the personal index is written or the conferences' files.
void write_temporaries(std::vector<slot_work>& work, bool personal,
                       std::vector<slot_work*>& made) {
  for (slot_work& w : work) {
    if ((w.what != step::make && w.what != step::fill) ||
        (w.plan->file->slot == kPersonalSlot) != personal) {
      continue;
    }
    const std::span<const std::uint8_t> own(w.own_bytes);
    const file_pieces pieces = w.own_bytes.empty()
                                   ? file_pieces(w.plan->file->pieces)
                                   : file_pieces(&own, 1);
    std::string why;
    switch (write_new_file(temp_name(w.plan->file->slot).data(), pieces, why)) {
      case write_result::ok:
        made.push_back(&w);
        break;
      case write_result::not_opened:
        fail(w, failure::index_open, why);
        break;
      case write_result::write_failed:
        fail(w, failure::index_write, why);
        break;
      case write_result::close_failed:
        fail(w, failure::index_close, why);
        break;
    }
  }
}

// Puts each new file in place over its slot's name; one that cannot be is
// removed, and its slot's old file, if any, stays.
void put_in_place(const std::vector<slot_work*>& made) {
  for (slot_work* w : made) {
    const ndx_name temp = temp_name(w->plan->file->slot);
    std::string why;
    if (replace_entry(temp.data(), w->plan->name.c_str(), why)) {
      w->placed = true;
    } else {
      fail(*w, failure::index_replace, why);
      remove_entry(temp.data(), why);
    }
  }
}

slot_work* work_of(std::vector<slot_work>& work, ndx_slot slot) {
  const auto at = std::lower_bound(
      work.begin(), work.end(), slot,
      [](const slot_work& w, ndx_slot s) { return w.plan->file->slot < s; });
  return at != work.end() && at->plan->file->slot == slot ? &*at : nullptr;
}

// The personal index once the conferences' files are known: its letters
// are the ones in files that are right or now made.
void decide_personal(std::vector<slot_work>& work) {
  slot_work* personal = work_of(work, kPersonalSlot);
  if (personal == nullptr ||
      (personal->what != step::make && personal->what != step::fill)) {
    return;
  }
  bool any_left = false;
  personal->own_bytes = letters_kept(*personal->plan->file, work, any_left);
  if (personal->own_bytes.empty()) {
    // Letters only in files that failed are told with those files.
    personal->what = any_left ? step::held_back : step::none;
  } else {
    personal->short_of_letters = any_left;
  }
}

// Each slot's line, in the order the scan met the slots, as files are made
// in: its failure, or the file made. Returns the first failure.
int tell_slots(std::vector<slot_work>& work, std::span<const ndx_slot> order,
               fill_result& out) {
  int status = kOk;
  for (const ndx_slot slot : order) {
    slot_work* w = work_of(work, slot);
    if (w == nullptr) {
      continue;
    }
    if (w->what == step::failed) {
      status = first_failure(status, tell(w->f, w->plan->name, w->why));
    } else if (w->placed) {
      out.wrote = true;
      if (w->what == step::make) {
        announce(slot, w->plan->name);
      }
    }
  }
  return status;
}

// The files a rebuild would change that the run left, in slot order.
std::vector<std::string> left_alone(const std::vector<slot_work>& work,
                                    const index_plan& plan) {
  std::vector<std::pair<ndx_slot, std::string>> left;
  for (const slot_work& w : work) {
    if (w.what == step::left_alone || w.what == step::held_back ||
        (w.placed && w.short_of_letters)) {
      left.emplace_back(w.plan->file->slot, w.plan->name);
    }
  }
  for (const index_file* f : plan.removed) {
    left.emplace_back(f->slot, f->name);
  }
  std::stable_sort(left.begin(), left.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::string> names;
  names.reserve(left.size());
  for (auto& [slot, name] : left) {
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

int fill_index(const index_plan& plan, std::span<const ndx_slot> order,
               fill_result& out) {
  out.changes = plan.changes();
  std::vector<slot_work> work(plan.slots.size());
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    decide(plan.slots[i], work[i]);
  }
  // An interrupt from now removes the new files that are made.
  std::vector<std::string> temporaries;
  for (const slot_work& w : work) {
    if (w.what == step::make || w.what == step::fill) {
      temporaries.emplace_back(temp_name(w.plan->file->slot).data());
    }
  }
  remove_too_on_interrupt(temporaries);
  std::vector<slot_work*> made;
  write_temporaries(work, false, made);
  decide_personal(work);
  write_temporaries(work, true, made);
  // The new files' data reaches the disk before any name does: a power cut
  // must not leave a name over an empty file.
  std::string why;
  if (!made.empty() && !made_durable(why)) {
    for (slot_work* w : made) {
      std::string ignored;
      remove_entry(temp_name(w->plan->file->slot).data(), ignored);
      w->what = step::none;
    }
    made.clear();
    out.late = {{failure::not_durable_made, why}};
  }
  // The names, the directory's sync and their lines, whole: an interrupt
  // then ends the run once they are told.
  const interrupts_held held;
  put_in_place(made);
  if (std::any_of(made.begin(), made.end(),
                  [](const slot_work* w) { return w->placed; }) &&
      !directory_made_durable(why)) {
    out.late = {{failure::not_durable_directory, why}};
  }
  const int status = tell_slots(work, order, out);
  if (!made.empty()) {
    tell_on_interrupt(interrupted_after_line(std::all_of(
                          made.begin(), made.end(),
                          [](const slot_work* w) { return w->placed; })),
                      reason_prefix("."));
  }
  for (std::string& name : left_alone(work, plan)) {
    out.left_alone.push_back(std::move(name));
  }
  return status;
}

}  // namespace vorndal
