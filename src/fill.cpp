#include "fill.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// A slot's work, beside its plan's slot of the same place: a few bytes, as
// a packet may have 65,536 slots.
struct slot_work {
  step what = step::none;
  bool placed = false;
  // Made without the letters of files left alone: it differs from a
  // rebuild's, and is named with them.
  bool short_of_letters = false;
  failure f = failure::index_open;
  std::uint32_t why = 0;  // failed: its reason, in the run's reasons
};

// The plain run's work over the plan, slot by slot.
class fill_work {
 public:
  explicit fill_work(const index_plan& plan)
      : plan_(plan), work_(plan.slots.size()) {}

  std::size_t size() const { return work_.size(); }
  const slot_plan& plan_of(std::size_t i) const { return plan_.slots[i]; }
  ndx_slot slot_of(std::size_t i) const { return plan_.slots[i].file->slot; }
  slot_work& operator[](std::size_t i) { return work_[i]; }
  const slot_work& operator[](std::size_t i) const { return work_[i]; }

  void fail(std::size_t i, failure f, std::string why) {
    work_[i].what = step::failed;
    work_[i].f = f;
    work_[i].why = static_cast<std::uint32_t>(reasons_.size());
    reasons_.push_back(std::move(why));
  }
  const std::string& why(std::size_t i) const { return reasons_[work_[i].why]; }

  // The place of slot's work, if it has records.
  std::optional<std::size_t> find(ndx_slot slot) const {
    const auto at = std::lower_bound(
        plan_.slots.begin(), plan_.slots.end(), slot,
        [](const slot_plan& p, ndx_slot s) { return p.file->slot < s; });
    if (at == plan_.slots.end() || at->file->slot != slot) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(at - plan_.slots.begin());
  }

  // The bytes the personal index is written with, when they are not the
  // rebuild's (without the letters of files left alone or failed).
  std::vector<std::uint8_t> personal_bytes;

 private:
  const index_plan& plan_;
  std::vector<slot_work> work_;
  std::vector<std::string> reasons_;
};

// What the plain run does with slot i, as the plan found it.
void decide(fill_work& work, std::size_t i) {
  const slot_plan& s = work.plan_of(i);
  switch (s.action) {
    case slot_action::right:
      return;
    case slot_action::blocked:
      work.fail(i, failure::index_open, s.why());
      return;
    case slot_action::make:
      work[i].what = step::make;
      return;
    case slot_action::rewrite:
      break;
  }
  const file_comparison& c = s.found();
  switch (c.r) {
    case result::not_regular:
    case result::unopened:
      work.fail(i, failure::index_open, c.why);
      return;
    case result::unread:
      work.fail(i, failure::index_unread, c.why);
      return;
    case result::torn:
      // Records added after part of one would all be shifted.
      work.fail(i, failure::index_damaged,
                "holds " + std::to_string(c.bytes) +
                    " bytes, not whole 5-byte records");
      return;
    case result::differs:
      work[i].what = c.bytes == 0 ? step::fill : step::left_alone;
      return;
    case result::same:
    case result::conference_byte:
      return;
  }
}

bool gets_file(const slot_work& w) {
  return w.what == step::make || w.what == step::fill;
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
                                       const fill_work& work, bool& any_left) {
  std::vector<std::pair<std::uint32_t, bool>> skipped;  // block, left alone
  for (std::size_t i = 0; i < work.size(); ++i) {
    const step what = work[i].what;
    if (work.slot_of(i) == kPersonalSlot ||
        (what != step::left_alone && what != step::failed)) {
      continue;
    }
    for (const auto piece : work.plan_of(i).file->pieces) {
      for (std::size_t r = 0; r + kRecordSize <= piece.size();
           r += kRecordSize) {
        skipped.emplace_back(block_key(piece.data() + r),
                             what == step::left_alone);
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
void write_temporaries(fill_work& work, bool personal,
                       std::vector<std::size_t>& made) {
  for (std::size_t i = 0; i < work.size(); ++i) {
    const ndx_slot slot = work.slot_of(i);
    if (!gets_file(work[i]) || (slot == kPersonalSlot) != personal) {
      continue;
    }
    const std::span<const std::uint8_t> own(work.personal_bytes);
    const file_pieces pieces = slot == kPersonalSlot && !own.empty()
                                   ? file_pieces(&own, 1)
                                   : file_pieces(work.plan_of(i).file->pieces);
    std::string why;
    switch (write_new_file(temp_name(slot).data(), pieces, why)) {
      case write_result::ok:
        made.push_back(i);
        break;
      case write_result::not_opened:
        work.fail(i, failure::index_open, why);
        break;
      case write_result::write_failed:
        work.fail(i, failure::index_write, why);
        break;
      case write_result::close_failed:
        work.fail(i, failure::index_close, why);
        break;
    }
  }
}

// Puts each new file in place over its slot's name; one that cannot be is
// removed, and its slot's old file, if any, stays.
void put_in_place(fill_work& work, const std::vector<std::size_t>& made) {
  for (const std::size_t i : made) {
    const ndx_name temp = temp_name(work.slot_of(i));
    std::string why;
    if (replace_entry(temp.data(), work.plan_of(i).name().c_str(), why)) {
      work[i].placed = true;
    } else {
      work.fail(i, failure::index_replace, why);
      remove_entry(temp.data(), why);
    }
  }
}

// The personal index once the conferences' files are known: its letters
// are the ones in files that are right or now made.
void decide_personal(fill_work& work) {
  const std::optional<std::size_t> at = work.find(kPersonalSlot);
  if (!at || !gets_file(work[*at])) {
    return;
  }
  bool any_left = false;
  work.personal_bytes = letters_kept(*work.plan_of(*at).file, work, any_left);
  if (work.personal_bytes.empty()) {
    // Letters only in files that failed are told with those files.
    work[*at].what = any_left ? step::held_back : step::none;
  } else {
    work[*at].short_of_letters = any_left;
  }
}

// Each slot's line, in the order the scan met the slots, as files are made
// in: its failure, or the file made. Returns the first failure.
int tell_slots(const fill_work& work, std::span<const ndx_slot> order,
               fill_result& out) {
  int status = kOk;
  for (const ndx_slot slot : order) {
    const std::optional<std::size_t> i = work.find(slot);
    if (!i) {
      continue;
    }
    const slot_work& w = work[*i];
    const std::string name = work.plan_of(*i).name();
    if (w.what == step::failed) {
      status = first_failure(status, tell(w.f, name, work.why(*i)));
    } else if (w.placed) {
      out.wrote = true;
      if (w.what == step::make) {
        announce(slot, name);
      }
    }
  }
  return status;
}

// The files a rebuild would change that the run left, in slot order.
std::vector<std::string> left_alone(const fill_work& work,
                                    const index_plan& plan) {
  std::vector<std::pair<ndx_slot, std::string>> left;
  for (std::size_t i = 0; i < work.size(); ++i) {
    const slot_work& w = work[i];
    if (w.what == step::left_alone || w.what == step::held_back ||
        (w.placed && w.short_of_letters)) {
      left.emplace_back(work.slot_of(i), work.plan_of(i).name());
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
  fill_work work(plan);
  for (std::size_t i = 0; i < work.size(); ++i) {
    decide(work, i);
  }
  // An interrupt from now removes the new files that are made.
  std::size_t count = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (gets_file(work[i])) {
      ++count;
    }
  }
  interrupt_names temporaries(count, sizeof(ndx_name));
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (gets_file(work[i])) {
      temporaries.add(temp_name(work.slot_of(i)).data());
    }
  }
  remove_too_on_interrupt(std::move(temporaries));
  std::vector<std::size_t> made;
  write_temporaries(work, false, made);
  decide_personal(work);
  write_temporaries(work, true, made);
  // The new files' data reaches the disk before any name does: a power cut
  // must not leave a name over an empty file.
  std::string why;
  if (!made.empty() && !made_durable(why)) {
    for (const std::size_t i : made) {
      std::string ignored;
      remove_entry(temp_name(work.slot_of(i)).data(), ignored);
      work[i].what = step::none;
    }
    made.clear();
    out.late = {{failure::not_durable_made, why}};
  }
  // The names, the directory's sync and their lines, whole: an interrupt
  // then ends the run once they are told.
  const interrupts_held held;
  put_in_place(work, made);
  const auto placed = [&](std::size_t i) { return work[i].placed; };
  if (std::any_of(made.begin(), made.end(), placed) &&
      !directory_made_durable(why)) {
    out.late = {{failure::not_durable_directory, why}};
  }
  const int status = tell_slots(work, order, out);
  if (!made.empty()) {
    tell_on_interrupt(
        interrupted_after_line(std::all_of(made.begin(), made.end(), placed)),
        reason_prefix("."));
  }
  for (std::string& name : left_alone(work, plan)) {
    out.left_alone.push_back(std::move(name));
  }
  return status;
}

}  // namespace vorndal
