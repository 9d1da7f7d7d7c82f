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
#include <vector>

#include "check.h"
#include "console.h"
#include "fresh.h"
#include "ndx_names.h"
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
opened_file directory_packet::open_message_file() {
  opened_file o;
  o.name = upper_name(packet_file::messages);
  if (std::FILE* f =
          open_regular_for_reading(o.name.c_str(), o.absent, o.why)) {
    o.in = reading(f, kReadChunk);
    return o;
  }
  o.status = listing_.read_once();
  std::string other = listing_.names().name_of(packet_file::messages);
  if (!listing_.usable()) {
    other = lower_case(o.name);
  }
  if (other.empty()) {
    return o;
  }
  bool other_absent = false;
  std::FILE* f = open_regular_for_reading(other.c_str(), other_absent, o.why);
  if (f == nullptr) {
    o.absent = o.absent && other_absent;
    return o;
  }
  o.name = other;
  o.in = reading(f, kReadChunk);
  return o;
}

// A control file is found as the listing names it, or, with the directory
// unlisted, as its upper or lower-case name.
opened_file directory_packet::open_file(packet_file which) {
  if (which == packet_file::messages) {
    return open_message_file();
  }
  opened_file o;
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
  o.name = upper;
  o.absent = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::FILE* f =
            open_regular_for_reading(tried[i].c_str(), o.absent, o.why)) {
      o.name = tried[i];
      o.in = reading(f);
      return o;
    }
    // A name the listing holds is there, even as a dangling link.
    if (!o.absent || listing_.usable()) {
      o.absent = false;
      o.name = tried[i];
      return o;
    }
  }
  return o;
}

// A directory of packet zips rather than an unpacked packet: the command to
// try, with the options the user gave. Several zips are a pattern of their
// names' common extension (*.QWK) where the shell makes the names of it and
// it takes in no file that is no zip; else they are named, up to five, or
// the first of them.
void directory_packet::hint_no_message_file() {
  std::vector<std::string> zips;
  std::vector<std::string> others;  // what a pattern could take in too
  std::string why;
  for_each_entry(
      [&](std::string_view name, entry_kind kind) {
        if (kind == entry_kind::regular &&
            begins_as_zip(std::string(name).c_str())) {
          zips.emplace_back(name);
        } else if (!name.starts_with(".")) {
          others.emplace_back(name);
        }
      },
      why);
  if (zips.empty()) {
    return;
  }
  std::sort(zips.begin(), zips.end());
  const bool here = shown_ == ".";
  const bool separated =
      !here && (shown_.back() == '/' || (dos_paths() && shown_.back() == '\\'));
  const std::string prefix = here ? "" : shown_ + (separated ? "" : "/");
  const std::string command = "try vorndal " + options_;
  if (zips.size() == 1) {
    say("This directory holds a packet zip: %s%s%s\n", command.c_str(),
        prefix.c_str(), zips.front().c_str());
    return;
  }
  // Their common extension, if they share one.
  const auto extension_of = [](const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
  };
  const std::string extension = extension_of(zips.front());
  const bool shared = std::all_of(
      zips.begin(), zips.end(),
      [&](const std::string& z) { return extension_of(z) == extension; });
  const std::string pattern = shared ? extension : "";
  const bool clean =
      std::none_of(others.begin(), others.end(),
                   [&](const std::string& o) { return o.ends_with(pattern); });
  std::string names;
  if (clean && !dos_paths()) {
    names = prefix + "*" + pattern;
  } else if (zips.size() <= 5) {
    for (const std::string& z : zips) {
      names += names.empty() ? "" : " ";
      names += prefix;
      names += z;
    }
  } else {
    names = prefix + zips.front();
  }
  say("This directory holds %lu packet zips: %s%s\n",
      static_cast<unsigned long>(zips.size()), command.c_str(), names.c_str());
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
      s->set_why(std::move(why));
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
