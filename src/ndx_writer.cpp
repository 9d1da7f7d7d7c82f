// The index writer: appends one record to a conference's index file, and to
// the personal index when the message is to the packet's user.
#include <functional>
#include <string>
#include <string_view>

#include "appender.h"
#include "banner.h"
#include "console.h"
#include "failure.h"
#include "files.h"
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
  std::optional<packet_name> name = listing.personal_file();
  if (!listing.usable()) {
    std::array<ndx_name, 2> tried = {final_name(kPersonalSlot), ndx_name{}};
    kPersonalLower.copy(tried[1].data(), kPersonalLower.size());
    int found = -1;
    status = first_failure(
        status,
        probe(
            st, tried.size(), [&](std::size_t i) { return tried[i]; }, found));
    if (found >= 0) {
      name = packet_name{};
      std::string_view(tried[static_cast<std::size_t>(found)].data())
          .copy(name->data(), name->size() - 1);
    }
  }
  if (st.state != slot_state::blocked) {
    st.state = name ? slot_state::existing : slot_state::absent;
  }
  if (name) {
    st.there_before = true;
    files.set_personal_name(*name);
  }
  return status;
}

// Finds the file a slot met for the first time is to use: a file there
// before the run, in whatever spelling, or else a new one under the name
// this tool gives. The listing answers for every slot at once; what the
// directory held before the run is what counts. Returns the listing's
// failure, or a failed test, if this call met it.
int look_up(ndx_slot slot, ndx_files& files) {
  ndx_files::slot& st = files.at(slot);
  dir_listing& listing = files.listing();
  int status = listing.read_once();
  if (slot == kPersonalSlot) {
    return look_up_personal(st, files, status);
  }
  const auto conf = static_cast<std::uint16_t>(slot);
  std::optional<ndx_spelling> spelling = listing.ndx_spelling_of(conf);
  if (!listing.usable()) {
    std::array<ndx_spelling, 64> all{};
    const std::size_t n = all_spellings(conf, all);
    int found = -1;
    status = first_failure(
        status,
        probe(
            st, n, [&](std::size_t i) { return spell(conf, all[i]); }, found));
    if (found >= 0) {
      spelling = all[static_cast<std::size_t>(found)];
    }
  }
  if (st.state != slot_state::blocked) {
    st.state = spelling ? slot_state::existing : slot_state::absent;
  }
  if (spelling) {
    st.there_before = true;
    st.spelling = *spelling;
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
    case slot_state::left_alone:
      return status;
    case slot_state::blocked:
      return first_failure(status, kIndexOpenFailed);
    case slot_state::damaged:
      return first_failure(status, kIndexDamaged);
    default:
      break;
  }
  const open_as how = opening(st.state);
  const ndx_name name = files.file_of(slot);
  std::string why;
  const append_result result = append_record(name.data(), record, how, why);
  if (how == open_as::existing && result != append_result::not_opened &&
      result != append_result::damaged &&
      result != append_result::has_records) {
    st.state = slot_state::ready;
  }
  if (how == open_as::new_file &&
      (result == append_result::ok || result == append_result::close_failed)) {
    // Announced once it exists: a file that cannot be made is never told
    // of as made.
    announce(slot);
    st.state = slot_state::ready;
  }
  switch (result) {
    case append_result::ok:
      written = true;
      return status;
    case append_result::not_opened:
      return first_failure(status,
                           fail_once(st, failure::index_open, name, why));
    case append_result::damaged:
      st.state = slot_state::damaged;
      return first_failure(status,
                           fail_once(st, failure::index_damaged, name, why));
    case append_result::has_records:
      // Appending would list its messages twice.
      files.leave_alone(slot);
      return status;
    case append_result::write_failed:
      return first_failure(status,
                           fail_once(st, failure::index_write, name, why));
    case append_result::close_failed:
      written = true;
      return first_failure(status,
                           fail_once(st, failure::index_close, name, why));
  }
  return status;
}

}  // namespace

ndx_name ndx_files::file_of(ndx_slot s) const {
  const slot& st = slots_[s];
  if (!st.there_before) {
    return final_name(s);
  }
  if (s == kPersonalSlot) {
    ndx_name fn{};
    std::string_view(personal_.data()).copy(fn.data(), fn.size() - 1);
    return fn;
  }
  return spell(static_cast<std::uint16_t>(s), st.spelling);
}

int write_ndx(std::uint32_t b, std::uint16_t stupid, ndx_files& files,
              bool to_user) {
  const ndx_record record = make_record(b, stupid);
  bool written = false;
  const int status = append_to(stupid, record, files, written);
  // A reader matches every personal record to its conference's file, and
  // one crashes on a record it cannot find there.
  if (!to_user || !written) {
    return status;
  }
  return first_failure(status,
                       append_to(kPersonalSlot, record, files, written));
}

int appender::take(std::uint32_t b, std::uint16_t conf, bool to_user) {
  took_ = true;
  return write_ndx(b, conf, files_, to_user);
}

int appender::finish() {
  int status = kOk;
  std::string why;
  if (took_ && !made_durable(why)) {
    status = tell(failure::not_durable_appended, ".", why);
  }
  const unsigned n = files_.left_alone();
  if (n > 0) {
    say("%u index file%s already held records and %s left alone: vorndal "
        "--fresh rebuilds %s.\n",
        n, n == 1 ? "" : "s", n == 1 ? "was" : "were", n == 1 ? "it" : "them");
    status = first_failure(status, kLeftAlone);
  }
  return status;
}

}  // namespace vorndal
