// The index writer: appends one record to a conference's index file, and to
// the personal index when the message is to the packet's user.
#include <functional>
#include <string_view>

#include "console.h"
#include "files.h"
#include "vorndal.h"

namespace vorndal {
namespace {

constexpr std::string_view kPersonalLower = "personal.ndx";

using slot_state = ndx_files::slot_state;

// Tells a failure of the slot's file once per kind; returns its status. The
// damaged file's line stands in for the open failure: it was not opened for
// writing.
int fail_once(slot_state& st, int status, const ndx_name& shown) {
  const std::uint16_t said = status == kIndexWriteFailed ? ndx_files::kSaidWrite
                             : status == kIndexCloseFailed
                                 ? ndx_files::kSaidClose
                                 : ndx_files::kSaidOpen;
  if ((st.flags & said) != 0) {
    return status;
  }
  st.flags |= said;
  switch (status) {
    case kIndexWriteFailed:
      say("Error writing output file!\a\n");
      break;
    case kIndexCloseFailed:
      say("Error closing output file!\a\n");
      break;
    case kIndexDamaged:
      say("\a\a%s holds part of a record!\n", shown.data());
      break;
    default:
      say("\a\a%s cannot be opened!\n", shown.data());
      break;
  }
  tell_reason(shown.data(), failure_reason());
  return status;
}

// A name that cannot be tested is not an absent one: its slot gets no file
// (a second one could split the conference) and every record fails.
int block_untestable(slot_state& st, const ndx_name& name) {
  st.flags |= ndx_files::kBlocked;
  return fail_once(st, kIndexOpenFailed, name);
}

// Tests names one by one, for when the directory cannot be listed. Sets
// found to the first present; returns kIndexOpenFailed if a test fails.
int probe(slot_state& st, std::size_t count,
          const std::function<ndx_name(std::size_t)>& name_at, int& found) {
  for (std::size_t i = 0; i < count; ++i) {
    const ndx_name name = name_at(i);
    switch (probe_entry(name.data())) {
      case probe_result::present:
        found = static_cast<int>(i);
        return kOk;
      case probe_result::failed:
        return block_untestable(st, name);
      case probe_result::absent:
        break;
    }
  }
  return kOk;
}

// Finds the personal index there before the run, in whatever case. Without
// a listing only its two usual spellings are tried: there are 4,096.
int look_up_personal(slot_state& st, ndx_files& files, int status) {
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
  if (name) {
    st.flags |= ndx_files::kExisting;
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
  slot_state& st = files.at(slot);
  st.flags |= ndx_files::kMet;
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
  if (spelling) {
    st.flags |= ndx_files::kExisting;
    st.spelling = *spelling;
  }
  return status;
}

// Appends record to the slot's file. Returns the status of this record: kOk
// only if it was written.
int append_to(ndx_slot slot, const ndx_record& record, ndx_files& files,
              bool& written) {
  written = false;
  slot_state& st = files.at(slot);
  int status = kOk;
  if ((st.flags & ndx_files::kMet) == 0) {
    status = look_up(slot, files);
  }
  if ((st.flags & ndx_files::kUntouched) != 0) {
    return status;
  }
  if ((st.flags & ndx_files::kBlocked) != 0) {
    return first_failure(status, (st.flags & ndx_files::kDamaged) != 0
                                     ? kIndexDamaged
                                     : kIndexOpenFailed);
  }
  const open_as how = (st.flags & ndx_files::kReady) != 0 ? open_as::again
                      : (st.flags & ndx_files::kExisting) != 0
                          ? open_as::existing
                          : open_as::new_file;
  const ndx_name name = files.file_of(slot);
  const ndx_name& shown = name;
  const append_result result = append_record(name.data(), record, how);
  if (how == open_as::existing && result != append_result::not_opened &&
      result != append_result::damaged &&
      result != append_result::has_records) {
    st.flags |= ndx_files::kReady;
  }
  if (how == open_as::new_file &&
      (result == append_result::ok || result == append_result::close_failed)) {
    // Announced once it exists: a file that cannot be made is never told
    // of as made.
    announce(slot);
    st.flags |= ndx_files::kReady | ndx_files::kMade;
  }
  switch (result) {
    case append_result::ok:
      written = true;
      return status;
    case append_result::not_opened:
      return first_failure(status, fail_once(st, kIndexOpenFailed, shown));
    case append_result::damaged:
      st.flags |= ndx_files::kBlocked | ndx_files::kDamaged;
      return first_failure(status, fail_once(st, kIndexDamaged, shown));
    case append_result::has_records:
      // Appending would list its messages twice.
      files.leave_alone(slot);
      return status;
    case append_result::write_failed:
      return first_failure(status, fail_once(st, kIndexWriteFailed, shown));
    case append_result::close_failed:
      written = true;
      return first_failure(status, fail_once(st, kIndexCloseFailed, shown));
  }
  return status;
}

}  // namespace

void announce(ndx_slot slot) {
  if (slot == kPersonalSlot) {
    say(" \033[1;31m*\033[32m> \033[33mCreating PERSONAL.NDX.\n");
  } else {
    say(" \033[1;31m*\033[32m> \033[33mCreating NDX file for Conference "
        "\033[37m%u\033[33m.\n",
        static_cast<unsigned>(slot));
  }
}

ndx_name ndx_files::file_of(ndx_slot slot) const {
  const slot_state& st = slots_[slot];
  if ((st.flags & kExisting) == 0) {
    return final_name(slot);
  }
  if (slot == kPersonalSlot) {
    ndx_name fn{};
    std::string_view(personal_.data()).copy(fn.data(), fn.size() - 1);
    return fn;
  }
  return spell(static_cast<std::uint16_t>(slot), st.spelling);
}

int write_ndx(std::uint32_t b, const conf_digits& c, std::uint16_t stupid,
              ndx_files& files, bool to_user) {
  // The conference's slot is its number; its name, built from c as a new
  // file's is, comes from the slot (final_name).
  static_cast<void>(c);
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
  return write_ndx(b, conference_digits(conf), conf, files_, to_user);
}

int appender::finish() {
  int status = kOk;
  if (took_ && !made_durable()) {
    say("\a\aThe index files cannot be written to disk!\n");
    tell_reason(".", failure_reason());
    status = kNotDurable;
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
