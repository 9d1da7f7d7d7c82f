// The end of a rebuild from scratch (vorndal --fresh). The scan wrote every
// slot's records to a temporary file of its own; only once it has succeeded
// are they put in place, one slot at a time, each over its final name in one
// step, and the old files removed after. A run stopped part of the way
// leaves some conferences new and some old, each whole; the next --fresh
// run mends that.
#include <filesystem>
#include <system_error>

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

void discard(ndx_files& files) {
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if ((files.at(slot).flags & ndx_files::kMade) != 0) {
      remove_entry(files.file_of(slot).data());
    }
  }
}

// A directory under a final name would stop its rename half-way through the
// commit: it is found before anything is replaced.
int check_targets(ndx_files& files) {
  int status = kOk;
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if ((files.at(slot).flags & ndx_files::kMade) != 0 &&
        is_directory(final_name(slot).data())) {
      say("\a\a%s cannot be opened!\n", final_name(slot).data());
      status = first_failure(status, kIndexOpenFailed);
    }
  }
  return status;
}

int put_in_place(ndx_files& files) {
  int status = kOk;
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    ndx_files::slot_state& st = files.at(slot);
    if ((st.flags & ndx_files::kMade) == 0) {
      continue;
    }
    if (replace_entry(files.file_of(slot).data(), final_name(slot).data())) {
      st.flags |= ndx_files::kReplaced;
    } else {
      say("\a\a%s cannot be replaced!\n", final_name(slot).data());
      remove_entry(files.file_of(slot).data());
      status = first_failure(status, kReplaceFailed);
    }
  }
  return status;
}

// Removes every old index file but the new ones, and those of a slot whose
// new file could not be put in place: that conference keeps its old file.
int remove_old(ndx_files& files) {
  int status = kOk;
  const bool listed = for_each_entry([&](std::string_view name) {
    const auto slot = old_file_slot(name);
    if (!slot) {
      return;
    }
    const std::uint16_t flags = files.at(*slot).flags;
    if ((flags & ndx_files::kMade) != 0 &&
        ((flags & ndx_files::kReplaced) == 0 ||
         same_file(name, final_name(*slot)))) {
      return;
    }
    ndx_name fn{};
    name.copy(fn.data(), fn.size() - 1);
    if (is_directory(fn.data())) {
      return;  // no index file: not this tool's to remove
    }
    if (!remove_entry(fn.data())) {
      say("\a\a%s cannot be removed!\n", fn.data());
      status = first_failure(status, kReplaceFailed);
    }
  });
  if (!listed) {
    say("\a\aThe current directory cannot be listed!\n");
    status = first_failure(status, kReplaceFailed);
  }
  return status;
}

}  // namespace

void remove_leftovers(ndx_files& files) {
  for (ndx_slot slot = 0; slot < kSlots; ++slot) {
    if (files.listing().has_leftover(slot)) {
      // If it cannot go, the new temporary file cannot be made either, and
      // that is told.
      remove_entry(temp_name(slot).data());
    }
  }
}

int settle_fresh(ndx_files& files, int status) {
  if (status == kOk) {
    status = check_targets(files);
  }
  if (status != kOk) {
    discard(files);
    say(kNothingReplaced);
    return status;
  }
  status = put_in_place(files);
  status = first_failure(status, remove_old(files));
  if (status != kOk) {
    say("Not every index file was replaced: run vorndal --fresh again.\n");
  }
  return status;
}

}  // namespace vorndal
