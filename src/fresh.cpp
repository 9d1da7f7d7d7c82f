// The end of a rebuild from scratch (vorndal --fresh). The scan built the
// whole index in memory; only once it has succeeded is each file written
// under a temporary name of its own, in one write, and made durable; then
// they are put in place one slot at a time, each over its final name in one
// step, the old files removed after, and the directory made durable last. A
// run stopped part of the way leaves some conferences new and some old,
// each whole; the next --fresh run mends that.
#include <filesystem>
#include <system_error>
#include <vector>

#include "console.h"
#include "files.h"
#include "vorndal.h"

namespace vorndal {
namespace {

constexpr const char* kNothingReplaced =
    "Nothing was replaced: the index files are as they were.\n";

// True if name is another spelling of the file now at final (on a file
// system whose names ignore case, the same file).
bool same_file(std::string_view name, const ndx_name& final) {
  if (name == final.data()) {
    return true;
  }
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::path(name),
                                     std::filesystem::path(final.data()), ec);
}

// The slot an old index file in the directory belongs to, if it is one.
std::optional<ndx_slot> old_file_slot(std::string_view name) {
  if (const auto entry = parse_index_name(name)) {
    return entry->conf;
  }
  if (same_name_any_case(name, kPersonalName)) {
    return kPersonalSlot;
  }
  return std::nullopt;
}

void discard(const std::vector<ndx_slot>& made) {
  for (const ndx_slot slot : made) {
    remove_entry(temp_name(slot).data());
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
    switch (write_new_file(temp_name(slot).data(), pieces)) {
      case write_result::ok:
        made.push_back(slot);
        return;
      case write_result::not_opened:
        say("\a\a%s cannot be opened!\n", shown.data());
        status = kIndexOpenFailed;
        break;
      case write_result::write_failed:
        say("Error writing output file!\a\n");
        status = kIndexWriteFailed;
        break;
      case write_result::close_failed:
        say("Error closing output file!\a\n");
        status = kIndexCloseFailed;
        break;
    }
    tell_reason(shown.data(), failure_reason());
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
      say("\a\a%s cannot be opened!\n", final_name(slot).data());
      tell_reason(final_name(slot).data(), "is a directory");
      status = first_failure(status, kIndexOpenFailed);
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
    if (replace_entry(temp_name(slot).data(), final_name(slot).data())) {
      replaced[i] = true;
    } else {
      say("\a\a%s cannot be replaced!\n", final_name(slot).data());
      tell_reason(final_name(slot).data(), failure_reason());
      remove_entry(temp_name(slot).data());
      status = first_failure(status, kReplaceFailed);
    }
  }
  return status;
}

// Removes every old index file but the new ones, and those of a slot whose
// new file could not be put in place: that conference keeps its old file.
int remove_old(const std::vector<ndx_slot>& made,
               const std::vector<bool>& replaced) {
  // Per slot: 0 no new file, 1 made but not in place, 2 in place.
  std::vector<std::uint8_t> state(kSlots);
  for (std::size_t i = 0; i < made.size(); ++i) {
    state[made[i]] = replaced[i] ? 2 : 1;
  }
  int status = kOk;
  const bool listed = for_each_entry([&](std::string_view name, bool dir) {
    const auto slot = old_file_slot(name);
    if (!slot) {
      return;
    }
    if (state[*slot] == 1 ||
        (state[*slot] == 2 && same_file(name, final_name(*slot)))) {
      return;
    }
    if (dir) {
      return;  // no index file: not this tool's to remove
    }
    ndx_name fn{};
    name.copy(fn.data(), fn.size() - 1);
    if (!remove_entry(fn.data())) {
      say("\a\a%s cannot be removed!\n", fn.data());
      tell_reason(fn.data(), failure_reason());
      status = first_failure(status, kReplaceFailed);
    }
  });
  if (!listed) {
    say("\a\aThe current directory cannot be listed!\n");
    tell_reason(".", failure_reason());
    status = first_failure(status, kReplaceFailed);
  }
  return status;
}

}  // namespace

void remove_leftovers(const dir_listing& listing) {
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if (listing.has_leftover(slot)) {
      // If it cannot go, the new temporary file cannot be made either, and
      // that is told.
      remove_entry(temp_name(slot).data());
    }
  }
}

int settle_fresh(memory_index& index, const dir_listing& listing, int status) {
  std::vector<ndx_slot> made;
  if (status == kOk) {
    status = write_temporaries(index, made);
  }
  if (status == kOk) {
    status = check_targets(listing, made);
  }
  // The new files' data reaches the disk before any name does: a power cut
  // must not leave a name over an empty file.
  if (status == kOk && !made_durable()) {
    say("\a\aThe new index files cannot be written to disk!\n");
    tell_reason(".", failure_reason());
    status = kNotDurable;
  }
  if (status != kOk) {
    discard(made);
    say(kNothingReplaced);
    return status;
  }
  std::vector<bool> replaced(made.size());
  status = put_in_place(made, replaced);
  status = first_failure(status, remove_old(made, replaced));
  if (!directory_made_durable()) {
    say("\a\aThe current directory cannot be written to disk!\n");
    tell_reason(".", failure_reason());
    status = first_failure(status, kNotDurable);
  }
  if (status != kOk) {
    say("Not every index file was replaced: run vorndal --fresh again.\n");
  }
  return status;
}

}  // namespace vorndal
