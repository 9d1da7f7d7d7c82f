#include "run_mode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "console.h"
#include "ndx_names.h"
#include "plan.h"
#include "status.h"

namespace vorndal {
namespace {

constexpr const char* kNothingReplaced =
    "Nothing was replaced: the index files are as they were.\n";
constexpr const char* kNothingWritten =
    "Every index file was right already: nothing was written.\n";

// Up to five names, then how many more.
std::string listed_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kShown) {
    text += " and " + std::to_string(names.size() - kShown) + " more";
  }
  return text;
}

// A message file that holds no message (empty, or its opening block
// alone) says so, in place of a verdict on an index it has none of. True
// if it did.
bool said_empty(const scanned_packet& run, int status) {
  if (status != kOk || !run.order.empty()) {
    return false;
  }
  say("%.*s holds no message: there is nothing to index.\n",
      static_cast<int>(run.messages.size()), run.messages.data());
  return true;
}

// The personal index's name as the packet has it, or as a rebuild makes it.
std::string personal_name(const scanned_packet& run) {
  if (const index_file* own = run.p.own_file(kPersonalSlot)) {
    return own->name;
  }
  if (run.plan != nullptr && !run.plan->slots.empty() &&
      run.plan->slots.back().file->slot == kPersonalSlot) {
    return run.plan->slots.back().name();
  }
  return final_name(kPersonalSlot).data();
}

// What becomes of the letters to the user beside the names' own: the
// packet's own personal records a rebuild drops, when the file was not
// trusted, and the letters in conferences the control file does not list.
void say_left_out(const scanned_packet& run);
void say_personal(const scanned_packet& run) {
  if (const auto dropped = run.index.packet_letters().dropped()) {
    say("%s is not trusted, as too few of its records point at letters to "
        "the user: a rebuild drops %llu of them.\n",
        personal_name(run).c_str(), static_cast<unsigned long long>(*dropped));
  }
  say_left_out(run);
}

void say_left_out(const scanned_packet& run) {
  const std::string name = personal_name(run);
  if (const std::uint64_t n = run.index.letters_left_out(); n > 0) {
    say("%s leaves out %llu letter%s to the user in conferences CONTROL.DAT "
        "does not list: readers cannot show %s.\n",
        name.c_str(), static_cast<unsigned long long>(n), n == 1 ? "" : "s",
        n == 1 ? "it" : "them");
  }
}

}  // namespace

// The files are made once the scan is over, whatever its end: what it
// indexed before a failure is kept. The empty line ends the index files'
// lines.
int plain_mode::scanned(const scanned_packet& run, scan_failure& ended) {
  say_left_out(run);
  const int status = fill_index(*run.plan, run.order, result_);
  ended.tell_now();
  say("\n");
  return status;
}

int plain_mode::finish(const scanned_packet& run, int status) {
  if (result_.late) {
    status = first_failure(
        status, tell(result_.late->first, ".", result_.late->second));
  }
  const std::vector<std::string>& left = result_.left_alone;
  if (!left.empty()) {
    const std::size_t n = left.size();
    say("%llu index file%s from a rebuild's and %s left alone (%s): vorndal "
        "--fresh rebuilds %s.\n",
        static_cast<unsigned long long>(n), n == 1 ? " differs" : "s differ",
        n == 1 ? "was" : "were", listed_names(left).c_str(),
        n == 1 ? "it" : "them");
    return first_failure(status, kLeftAlone);
  }
  if (status == kOk && !result_.wrote && !result_.changes &&
      !said_empty(run, status)) {
    say(kNothingWritten);
  }
  return status;
}

// The index files' lines, the commit's among them, end with the empty line;
// what became of the packet's index comes after it.
int rebuild_mode::finish(const scanned_packet& run, int status) {
  commit_end end = commit_end::nothing_replaced;
  if (status == kOk && run.plan != nullptr) {
    say_personal(run);
    end = run.plan->changes() ? run.p.commit(*run.plan, run.order, status)
                              : commit_end::unchanged;
  }
  end_ = end;
  say("\n");
  switch (end) {
    case commit_end::unchanged:
      if (!said_empty(run, status)) {
        say(kNothingWritten);
      }
      break;
    case commit_end::done:
      break;
    case commit_end::nothing_replaced:
      say(kNothingReplaced);
      break;
    case commit_end::partly_replaced:
      say("Not every index file was replaced: run vorndal --fresh again.\n");
      break;
  }
  return status;
}

int rebuild_mode::abandon(int status) {
  say(kNothingReplaced);
  return status;
}

int check_mode::finish(const scanned_packet& run, int status) {
  if (run.plan != nullptr) {
    say_personal(run);
  }
  const int checked = check_index(run.plan, run.p.listing(), status);
  if (checked == kOk) {
    said_empty(run, checked);
  }
  return checked;
}

}  // namespace vorndal
