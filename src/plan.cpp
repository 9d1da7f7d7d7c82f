#include "plan.h"

#include <algorithm>

#include "memory_index.h"
#include "ndx_names.h"

namespace vorndal {

std::uint64_t rebuilt_file::records() const {
  std::uint64_t n = 0;
  for (const auto piece : pieces) {
    n += piece.size() / kRecordSize;
  }
  return n;
}

rebuilt_index rebuilt_files(memory_index& index) {
  // Sized for the files there are, a piece each, so that a packet of many
  // conferences asks for no more; each file's pieces are pointed at once
  // they all stand where they stay.
  rebuilt_index built;
  const std::size_t files = index.slots_met().size() + 1;
  built.files.reserve(files);
  built.pieces.reserve(files);
  std::vector<std::uint32_t> counts;
  counts.reserve(files);
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    built.files.push_back({slot, {}});
    counts.push_back(static_cast<std::uint32_t>(pieces.size()));
    built.pieces.insert(built.pieces.end(), pieces.begin(), pieces.end());
  });
  std::size_t at = 0;
  for (std::size_t i = 0; i < built.files.size(); ++i) {
    built.files[i].pieces = {built.pieces.data() + at, counts[i]};
    at += counts[i];
  }
  return built;
}

namespace {

const file_comparison kSame{};
const std::string kNothing;

}  // namespace

const file_comparison& slot_plan::found() const {
  return detail_ ? detail_->found : kSame;
}

void slot_plan::set_found(file_comparison c) {
  if (c.r != file_comparison::result::same || !c.why.empty() ||
      detail_ != nullptr) {
    detail_here().found = std::move(c);
  }
}

const std::string& slot_plan::why() const {
  return detail_ ? detail_->why : kNothing;
}

void slot_plan::set_why(std::string why) { detail_here().why = std::move(why); }

slot_plan::detail& slot_plan::detail_here() {
  if (!detail_) {
    detail_ = std::make_unique<detail>();
  }
  return *detail_;
}

bool index_plan::changes() const {
  return !removed.empty() ||
         std::any_of(slots.begin(), slots.end(), [](const slot_plan& s) {
           return s.action != slot_action::right;
         });
}

namespace {

// True if there are index files and every one's name is in lower case, as
// Unix unpackers leave them.
bool all_lower_case(const packet_listing& there) {
  const std::vector<index_file>& files = there.index_files();
  return !files.empty() &&
         std::none_of(files.begin(), files.end(), [](const index_file& f) {
           return std::any_of(f.name.begin(), f.name.end(),
                              [](char ch) { return ch >= 'A' && ch <= 'Z'; });
         });
}

// The name a slot's new file gets: the one this tool gives, but a personal
// index beside index files all in lower case is in lower case too.
std::string new_name(ndx_slot slot, bool lower) {
  std::string name = final_name(slot).data();
  if (slot == kPersonalSlot && lower) {
    for (char& ch : name) {
      ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
  }
  return name;
}

}  // namespace

std::string slot_plan::name() const {
  return own != nullptr ? own->name : new_name(file->slot, lower_case_);
}

index_plan plan_index(const packet_listing& there,
                      std::span<const rebuilt_file> rebuild,
                      const own_comparison& compare,
                      const std::function<bool(ndx_slot)>& final_is_directory) {
  index_plan plan;
  plan.slots.reserve(rebuild.size());
  const bool lower = all_lower_case(there);
  for (const rebuilt_file& file : rebuild) {
    slot_plan s(slot_action::make, &file, there.own_file(file.slot), lower);
    if (s.own != nullptr) {
      file_comparison found = compare(*s.own, file);
      s.action = found.right() ? slot_action::right : slot_action::rewrite;
      if (found.r == file_comparison::result::not_regular) {
        // A link, a FIFO or a device is nobody's index file to replace.
        s.action = slot_action::blocked;
        s.set_why(found.why);
      }
      s.set_found(std::move(found));
    } else if (final_is_directory(file.slot)) {
      s.action = slot_action::blocked;
      s.set_why("is a directory");
    }
    plan.slots.push_back(std::move(s));
  }
  // The files there and the rebuild's slots both run in slot order.
  std::size_t next = 0;
  for (const index_file& f : there.index_files()) {
    while (next < rebuild.size() && rebuild[next].slot < f.slot) {
      ++next;
    }
    const bool has_records =
        next < rebuild.size() && rebuild[next].slot == f.slot;
    if (f.kind != entry_kind::directory &&
        !(has_records && plan.slots[next].own == &f)) {
      plan.removed.push_back(&f);
    }
  }
  return plan;
}

}  // namespace vorndal
