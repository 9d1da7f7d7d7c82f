// The index writer: appends one record to a conference's index file, and to
// the personal index when the message is to the packet's user.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "appender.h"
#include "check.h"
#include "source.h"
#include "banner.h"
#include "console.h"
#include "failure.h"
#include "file_appending.h"
#include "file_paths.h"
#include "file_reading.h"
#include "file_replacing.h"
#include "status.h"

namespace vorndal {
namespace {

constexpr std::string_view kPersonalLower = "personal.ndx";

// Tells a failure of the slot's file once per kind; returns its status. The
// damaged file's line stands in for the open failure: it was not opened for
// writing.
int fail_once(ndx_files::slot& st, failure f, const ndx_name& shown,
              const std::string& why) {
  const std::uint8_t kind = f == failure::index_write   ? kToldWrite
                            : f == failure::index_close ? kToldClose
                                                        : kToldOpen;
  if ((st.told & kind) != 0) {
    return status_of(f);
  }
  st.told |= kind;
  return tell(f, shown.data(), why);
}

// A name that cannot be tested is not an absent one: its slot gets no file
// (a second one could split the conference) and every record fails.
int block_untestable(ndx_files::slot& st, const ndx_name& name,
                     const std::string& why) {
  st.state = slot_state::blocked;
  return fail_once(st, failure::index_open, name, why);
}

// Tests names one by one, for when the directory cannot be listed. Sets
// found to the first present; returns kIndexOpenFailed if a test fails.
int probe(ndx_files::slot& st, std::size_t count,
          const std::function<ndx_name(std::size_t)>& name_at, int& found) {
  for (std::size_t i = 0; i < count; ++i) {
    const ndx_name name = name_at(i);
    std::string why;
    switch (probe_entry(name.data(), why)) {
      case probe_result::present:
        found = static_cast<int>(i);
        return kOk;
      case probe_result::failed:
        return block_untestable(st, name, why);
      case probe_result::absent:
        break;
    }
  }
  return kOk;
}

// Finds the personal index there before the run, in whatever case. Without
// a listing only its two usual spellings are tried: there are 4,096.
int look_up_personal(ndx_files::slot& st, ndx_files& files, int status) {
  const dir_listing& listing = files.listing();
  if (listing.usable()) {
    st.own = listing.names().own_file(kPersonalSlot);
  } else {
    std::array<ndx_name, 2> tried = {final_name(kPersonalSlot), ndx_name{}};
    kPersonalLower.copy(tried[1].data(), kPersonalLower.size());
    int found = -1;
    status = first_failure(
        status,
        probe(
            st, tried.size(), [&](std::size_t i) { return tried[i]; }, found));
    if (found >= 0) {
      files.set_personal_name(tried[static_cast<std::size_t>(found)]);
      st.there_before = true;
    }
  }
  st.there_before = st.there_before || st.own != nullptr;
  if (st.state != slot_state::blocked) {
    st.state = st.there_before ? slot_state::existing : slot_state::absent;
  }
  return status;
}

// Finds the file a slot met for the first time is to use: its own file in
// the listing, or else a new one under the name this tool gives. The
// listing answers for every slot at once; what the directory held before
// the run is what counts. Unlisted, every spelling is tested. Returns the
// listing's failure, or a failed test, if this call met it.
int look_up(ndx_slot slot, ndx_files& files) {
  ndx_files::slot& st = files.at(slot);
  dir_listing& listing = files.listing();
  int status = listing.read_once();
  if (slot == kPersonalSlot) {
    return look_up_personal(st, files, status);
  }
  const auto conf = static_cast<std::uint16_t>(slot);
  if (listing.usable()) {
    st.own = listing.names().own_file(slot);
    st.there_before = st.own != nullptr;
  } else {
    std::array<ndx_spelling, 64> all{};
    const std::size_t n = all_spellings(conf, all);
    int found = -1;
    status = first_failure(
        status,
        probe(
            st, n, [&](std::size_t i) { return spell(conf, all[i]); }, found));
    if (found >= 0) {
      st.there_before = true;
      st.spelling = all[static_cast<std::size_t>(found)];
    }
  }
  if (st.state != slot_state::blocked) {
    st.state = st.there_before ? slot_state::existing : slot_state::absent;
  }
  return status;
}

// How the slot's file is opened for its next record, in the state it is in.
open_as opening(slot_state state) {
  switch (state) {
    case slot_state::ready:
      return open_as::again;
    case slot_state::existing:
      return open_as::existing;
    default:
      return open_as::new_file;
  }
}

// Closes the slot's open file; returns kOk, or the close's failure, told once.
int close_slot(ndx_slot slot, ndx_files& files) {
  ndx_files::slot& st = files.at(slot);
  std::string why;
  const append_result result = st.file.close(why);
  files.closed(slot);
  if (result == append_result::close_failed) {
    return fail_once(st, failure::index_close, files.file_of(slot), why);
  }
  return kOk;
}

// Opens the slot's file for its next record, closing the one used least
// recently if the process holds as many as it may. Returns false, with the
// status, if the slot gets no record now.
bool open_slot(ndx_slot slot, ndx_files& files, int& status) {
  ndx_files::slot& st = files.at(slot);
  if (files.full()) {
    status = first_failure(status, close_slot(files.least_recent(), files));
  }
  const open_as how = opening(st.state);
  const ndx_name name = files.file_of(slot);
  std::string why;
  switch (st.file.open(name.data(), how, why)) {
    case append_result::ok:
      files.used(slot);
      if (how == open_as::existing) {
        st.state = slot_state::ready;
      }
      return true;
    case append_result::damaged:
      st.state = slot_state::damaged;
      status = first_failure(status,
                             fail_once(st, failure::index_damaged, name, why));
      return false;
    case append_result::has_records:
      // Appending would list its messages twice.
      files.hold(slot);
      return false;
    default:
      status =
          first_failure(status, fail_once(st, failure::index_open, name, why));
      return false;
  }
}

// Appends record to the slot's file. Returns the status of this record: kOk
// only if it was written.
int append_to(ndx_slot slot, const ndx_record& record, ndx_files& files,
              bool& written) {
  written = false;
  ndx_files::slot& st = files.at(slot);
  int status = kOk;
  if (st.state == slot_state::unmet) {
    status = look_up(slot, files);
  }
  switch (st.state) {
    case slot_state::held:
      files.keep(slot, record);
      return status;
    case slot_state::blocked:
      return first_failure(status, kIndexOpenFailed);
    case slot_state::damaged:
      return first_failure(status, kIndexDamaged);
    default:
      break;
  }
  if (st.file.is_open()) {
    files.used(slot);
  } else if (!open_slot(slot, files, status)) {
    if (st.state == slot_state::held) {
      files.keep(slot, record);
    }
    return status;
  }
  const ndx_name name = files.file_of(slot);
  std::string why;
  if (st.file.append(name.data(), record, why) != append_result::ok) {
    files.closed(slot);
    return first_failure(status,
                         fail_once(st, failure::index_write, name, why));
  }
  if (st.state == slot_state::absent) {
    // Announced once it holds its first record: a file that cannot be made
    // is never told of as made.
    announce(slot);
    st.state = slot_state::ready;
  }
  written = true;
  files.appended();
  return status;
}

}  // namespace

ndx_files::ndx_files(dir_listing& listing)
    : listing_(listing), allowed_(open_files_allowed()) {}

void ndx_files::used(ndx_slot s) {
  slot& st = slots_[s];
  if (newest_ == s) {
    return;
  }
  if (st.newer != kNone) {
    closed(s);  // off the list, to go first
  }
  st.older = newest_;
  st.newer = kNone;
  if (newest_ != kNone) {
    slots_[newest_].newer = s;
  }
  newest_ = s;
  if (oldest_ == kNone) {
    oldest_ = s;
  }
  ++open_;
}

void ndx_files::closed(ndx_slot s) {
  slot& st = slots_[s];
  if (st.newer == kNone && newest_ != s) {
    return;  // not on the list
  }
  (st.newer != kNone ? slots_[st.newer].older : newest_) = st.older;
  (st.older != kNone ? slots_[st.older].newer : oldest_) = st.newer;
  st.newer = kNone;
  st.older = kNone;
  --open_;
}

void ndx_files::hold(ndx_slot s) {
  slots_[s].state = slot_state::held;
  held_slots_.push_back(s);
  waits_ = true;
}

void ndx_files::keep(ndx_slot s, const ndx_record& record) {
  if (s != kPersonalSlot) {
    std::vector<std::uint8_t>& kept = held_[s];
    kept.insert(kept.end(), record.begin(), record.end());
  }
}

namespace {

// True if the index file name holds exactly records (the conference byte
// aside, as readers do not read it). A file that cannot be read is no
// right one.
bool holds_records(const ndx_name& name, std::span<const std::uint8_t> records) {
  bool regular = false;
  std::string why;
  std::FILE* f = open_index_for_reading(name.data(), regular, why);
  if (f == nullptr) {
    return false;
  }
  file_source in(f);
  const std::array<std::span<const std::uint8_t>, 1> pieces = {records};
  return compare_records(in, pieces).right();
}

}  // namespace

unsigned ndx_files::settle_held() {
  unsigned differing = 0;
  for (const ndx_slot s : held_slots_) {
    if (s != kPersonalSlot && !holds_records(file_of(s), held_[s])) {
      slots_[s].differs = true;
      ++differing;
    }
  }
  held_.clear();
  return differing;
}

int appender::scanned() {
  files_.settle_held();
  // The personal records that waited, but those of messages whose
  // conference's file differs: they are appended, unless a personal index
  // with records was there.
  int status = kOk;
  for (const auto& [record, conf] : files_.waiting()) {
    if (files_.at(conf).state == slot_state::held && files_.differs(conf)) {
      files_.personal_skipped();
      continue;
    }
    if (files_.at(kPersonalSlot).state != slot_state::held) {
      bool written = false;
      status = first_failure(
          status, append_to(kPersonalSlot, record, files_, written));
    }
  }
  files_.waiting().clear();
  return first_failure(status, close_files());
}

int close_all(ndx_files& files) {
  int status = kOk;
  while (files.least_recent() != ndx_files::kNone) {
    status = first_failure(status, close_slot(files.least_recent(), files));
  }
  return status;
}

ndx_name ndx_files::file_of(ndx_slot s) const {
  const slot& st = slots_[s];
  if (!st.there_before) {
    return final_name(s);
  }
  ndx_name fn{};
  if (st.own != nullptr) {
    std::string_view(st.own->name).copy(fn.data(), fn.size() - 1);
    return fn;
  }
  if (s == kPersonalSlot) {
    return personal_;
  }
  return spell(static_cast<std::uint16_t>(s), st.spelling);
}

int write_ndx(std::uint32_t b, std::uint16_t stupid, ndx_files& files,
              bool to_user) {
  const ndx_record record = make_record(b, stupid);
  bool written = false;
  const int status = append_to(stupid, record, files, written);
  // A reader matches every personal record to its conference's file, and
  // one crashes on a record it cannot find there: a conference's file that
  // was there is known to hold it only once compared, at the end.
  const bool held = files.at(stupid).state == slot_state::held;
  if (!to_user) {
    return status;
  }
  if (!written && !held) {
    files.personal_skipped();
    return status;
  }
  if (files.personal_waits()) {
    files.wait(record, stupid);
    return status;
  }
  const int personal = append_to(kPersonalSlot, record, files, written);
  if (files.at(kPersonalSlot).state == slot_state::held) {
    files.wait(record, stupid);  // the first of a personal index there
  }
  return first_failure(status, personal);
}

int appender::take(std::uint32_t b, std::uint16_t conf, bool to_user,
                   bool /*to_all*/, std::string_view /*to*/) {
  took_ = true;
  return write_ndx(b, conf, files_, to_user);
}

std::optional<bool> appender::known_right(ndx_slot slot) const {
  if (slot == kPersonalSlot && files_.state_of(slot) == slot_state::ready) {
    // Filled by this run: right unless it left a letter out.
    return !files_.any_personal_skipped();
  }
  if (slot == kPersonalSlot) {
    return std::nullopt;  // a rebuild may keep letters of one there
  }
  switch (files_.state_of(slot)) {
    case slot_state::ready:
      return true;  // made, or empty and appended to, by this run
    case slot_state::held:
      return !files_.differs(slot);
    default:
      return std::nullopt;
  }
}

int appender::finish() const {
  std::string why;
  if (took_ && !made_durable(why)) {
    return tell(failure::not_durable_appended, ".", why);
  }
  return kOk;
}

}  // namespace vorndal
