#include "packet_listing.h"

#include <algorithm>

#include "ndx_names.h"

namespace vorndal {
namespace {

// In the order of packet_file, whose values index names_ and entries_ as well.
constexpr std::array<std::string_view, 3> kUpperNames = {
    "MESSAGES.DAT", "CONTROL.DAT", "TOREADER.EXT"};

constexpr std::string_view kNdxSuffix = ".NDX";

// True if name ends in ".NDX" in any case, as every index file's does for
// a reader, and is in the packet itself, not a folder of it.
bool is_ndx_name(std::string_view name) {
  return name.size() > kNdxSuffix.size() &&
         name.find('/') == std::string_view::npos &&
         same_name_any_case(name.substr(name.size() - kNdxSuffix.size()),
                            kNdxSuffix);
}

}  // namespace

void packet_listing::take(std::string_view name, entry_kind kind,
                          std::size_t entry) {
  const std::optional<ndx_slot> slot = index_slot_of(name);
  if (slot || is_ndx_name(name)) {
    const ndx_slot s = slot.value_or(kStraySlot);
    index_.push_back({s, kind, std::string(name), entry});
    if (slot && kind == entry_kind::directory) {
      const ndx_name final = final_name(s);
      if (name == final.data() ||
          (any_case_ && same_name_any_case(name, final.data()))) {
        final_directories_.set(s);
      }
    }
    return;
  }
  if (const auto temp = parse_temp_name(name)) {
    leftovers_.set(*temp);
    return;
  }
  for (std::size_t i = 0; i < kUpperNames.size(); ++i) {
    const std::string_view upper = kUpperNames[i];
    if (i == 0 && other_messages_ && name == upper) {
      continue;
    }
    // Of a zip's entries of one name, the last: the one every reader
    // (unzip -o, zipfile, bsdtar, 7z) unpacks over the others.
    if (comes_first(names_[i], name, upper) || names_[i] == name) {
      names_[i] = name;
      entries_[i] = entry;
    }
  }
}

void packet_listing::done() { std::sort(index_.begin(), index_.end()); }

void packet_listing::clear() {
  index_.clear();
  final_directories_.reset();
  leftovers_.reset();
  // entries_ keeps its old numbers, which mean nothing while the names are empty.
  names_ = {};
}

const index_file* packet_listing::own_file(ndx_slot slot) const {
  if (slot >= kSlots) {
    return nullptr;  // a stray name is no slot's
  }
  const auto first = std::lower_bound(
      index_.begin(), index_.end(), slot,
      [](const index_file& f, ndx_slot s) { return f.slot < s; });
  const ndx_name final = final_name(slot);
  const index_file* own = nullptr;
  for (auto f = first; f != index_.end() && f->slot == slot; ++f) {
    if (f->kind == entry_kind::directory ||
        (slot == 0 && !same_name_any_case(f->name, final.data()))) {
      continue;
    }
    if (f->name == final.data()) {
      return &*f;
    }
    if (own == nullptr) {
      own = &*f;  // the first in byte order
    }
  }
  return own;
}

std::string packet_listing::target_name(ndx_slot slot) const {
  const index_file* own = own_file(slot);
  return own != nullptr ? own->name : std::string(final_name(slot).data());
}

}  // namespace vorndal
