#include "packet_dir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "check.h"
#include "console.h"
#include "fresh.h"
#include "plan.h"
#include "status.h"

namespace vorndal {
namespace {

// The message file is read from disk in chunks this large; the scan still
// takes it 128 bytes at a time.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

// A file opened for reading, as a source, with a buffer of its own if given.
std::unique_ptr<source> reading(std::FILE* f, std::size_t buffer = 0) {
  return buffer > 0 ? std::make_unique<file_source>(f, buffer)
                    : std::make_unique<file_source>(f);
}

std::string lower_case(std::string_view upper) {
  std::string lower(upper);
  for (char& ch : lower) {
    ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return lower;
}

constexpr std::string_view upper_name(packet_file which) {
  switch (which) {
    case packet_file::messages:
      return "MESSAGES.DAT";
    case packet_file::control:
      return "CONTROL.DAT";
    case packet_file::toreader:
      return "TOREADER.EXT";
  }
  return "";
}

}  // namespace

// The message file may be a link (reading through one harms nothing) but
// must be a regular file. Unix unpackers often leave the name in lower case,
// so any case will do, "MESSAGES.DAT" itself excepted once it has failed. If
// the directory cannot be listed, the all-lower-case name is tried.
std::unique_ptr<source> directory_packet::open_message_file(std::string& name,
                                                            bool& absent,
                                                            std::string& why,
                                                            int& status) {
  name = upper_name(packet_file::messages);
  if (std::FILE* f = open_regular_for_reading(name.c_str(), absent, why)) {
    return reading(f, kReadChunk);
  }
  status = first_failure(status, listing_.read_once());
  std::string other = listing_.names().name_of(packet_file::messages);
  if (!listing_.usable()) {
    other = lower_case(name);
  }
  if (other.empty()) {
    return nullptr;
  }
  bool other_absent = false;
  std::FILE* f = open_regular_for_reading(other.c_str(), other_absent, why);
  if (f == nullptr) {
    absent = absent && other_absent;
    return nullptr;
  }
  name = other;
  return reading(f, kReadChunk);
}

// A control file is found as the listing names it, or, with the directory
// unlisted, as its upper or lower-case name.
std::unique_ptr<source> directory_packet::open_file(packet_file which,
                                                    std::string& name,
                                                    bool& absent,
                                                    std::string& why,
                                                    int& status) {
  if (which == packet_file::messages) {
    return open_message_file(name, absent, why, status);
  }
  const std::string_view upper = upper_name(which);
  std::array<std::string, 2> tried;
  std::size_t count = 0;
  if (listing_.usable()) {
    const std::string& found = listing_.names().name_of(which);
    if (!found.empty()) {
      tried[count++] = found;
    }
  } else {
    tried = {std::string(upper), lower_case(upper)};
    count = 2;
  }
  name = upper;
  absent = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::FILE* f =
            open_regular_for_reading(tried[i].c_str(), absent, why)) {
      name = tried[i];
      return reading(f);
    }
    // A name the listing holds is there, even as a dangling link.
    if (!absent || listing_.usable()) {
      absent = false;
      name = tried[i];
      return nullptr;
    }
  }
  return nullptr;
}

// A directory of packet zips rather than an unpacked packet: the first file
// in byte order that begins as a zip does is named, as the command to try.
// The packet zips there: one is named as the command to try; several, as
// a pattern of their names' common extension (*.QWK) where the shell makes
// the names of it, else the first of them.
void directory_packet::hint_no_message_file() {
  std::string first;
  std::size_t zips = 0;
  std::optional<std::string> extension;  // theirs, if they share one
  std::string why;
  for_each_entry(
      [&](std::string_view name, entry_kind kind) {
        if (kind != entry_kind::regular ||
            !begins_as_zip(std::string(name).c_str())) {
          return;
        }
        const std::size_t dot = name.rfind('.');
        const std::string ext(dot == std::string_view::npos ? std::string_view()
                                                            : name.substr(dot));
        extension = zips == 0 || extension == ext
                        ? std::optional(ext)
                        : std::optional<std::string>("");
        ++zips;
        if (first.empty() || name < first) {
          first = name;
        }
      },
      why);
  if (zips == 0) {
    return;
  }
  const bool here = shown_ == ".";
  const bool separated =
      !here && (shown_.back() == '/' || (dos_paths() && shown_.back() == '\\'));
  const std::string prefix = here ? "" : shown_ + (separated ? "" : "/");
  if (zips > 1 && !dos_paths()) {
    say("This directory holds %lu packet zips: try vorndal %s*%s\n",
        static_cast<unsigned long>(zips), prefix.c_str(), extension->c_str());
    return;
  }
  say("This directory holds a packet zip: try vorndal %s%s\n", prefix.c_str(),
      first.c_str());
}

std::unique_ptr<source> directory_packet::open_index(const index_file& f,
                                                     std::string& why) {
  bool regular = false;
  std::FILE* in = open_index_for_reading(f.name.c_str(), regular, why);
  return in == nullptr ? nullptr : reading(in);
}

void directory_packet::remove_leftovers() {
  vorndal::remove_leftovers(listing_);
}

index_plan directory_packet::plan(std::span<const rebuilt_file> rebuild) {
  std::vector<std::pair<ndx_slot, std::string>> untestable;
  if (!listing_.usable()) {
    std::vector<ndx_slot> slots;
    slots.reserve(rebuild.size());
    for (const rebuilt_file& f : rebuild) {
      slots.push_back(f.slot);
    }
    listing_.probe(slots, untestable);
  }
  index_plan planned = plan_for(*this, rebuild);
  // A name that cannot be tested is not an absent one: a second file could
  // split its conference.
  for (auto& [slot, why] : untestable) {
    const auto s = std::lower_bound(
        planned.slots.begin(), planned.slots.end(), slot,
        [](const slot_plan& p, ndx_slot n) { return p.file->slot < n; });
    if (s != planned.slots.end() && s->file->slot == slot &&
        s->own == nullptr) {
      s->action = slot_action::blocked;
      s->why = std::move(why);
    }
  }
  return planned;
}

commit_end directory_packet::commit(const index_plan& plan,
                                    std::span<const ndx_slot> order,
                                    int& status) {
  return commit_fresh(plan, order, status);
}

}  // namespace vorndal
