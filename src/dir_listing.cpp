#include "dir_listing.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "failure.h"
#include "file_paths.h"
#include "ndx_names.h"
#include "status.h"

namespace vorndal {

bool for_each_entry(
    const std::function<void(std::string_view, entry_kind)>& visit,
    std::string& why) {
  std::error_code ec;
  std::filesystem::directory_iterator it(".", ec);
  std::string name;
  // A failure part-way ends the loop after some entries were visited, so a caller must discard
  // them when false comes back.
  for (const std::filesystem::directory_iterator end; !ec && it != end;
       it.increment(ec)) {
    if (!name_text(it->path().filename(), name)) {
      continue;
    }
    // The kind the listing gave (no call per entry where the system gives
    // it); a link is neither a directory nor a regular file.
    std::error_code e;
    // The link test comes first because the other two follow links: a link to a directory would
    // count as a directory.
    const entry_kind kind = it->is_symlink(e)        ? entry_kind::other
                            : it->is_directory(e)    ? entry_kind::directory
                            : it->is_regular_file(e) ? entry_kind::regular
                                                     : entry_kind::other;
    visit(name, kind);
  }
  if (ec) {
    why = ec.message();
  }
  return !ec;
}

bool dir_listing::final_is_directory(ndx_slot slot) const {
  if (!usable()) {
    return is_directory(final_name(slot).data());
  }
  return names_.final_is_directory(slot);
}

namespace {

// What an entry found by name is, the entry itself (a link is "other").
entry_kind kind_by_name(const char* name) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path_of(name), ec);
  return std::filesystem::is_directory(st)      ? entry_kind::directory
         : std::filesystem::is_regular_file(st) ? entry_kind::regular
                                                : entry_kind::other;
}

constexpr std::string_view kPersonalLower = "personal.ndx";

}  // namespace

void dir_listing::probe(
    std::span<const ndx_slot> slots,
    std::vector<std::pair<ndx_slot, std::string>>& untestable) {
  for (const ndx_slot slot : slots) {
    // Without a listing only the personal index's two usual spellings are
    // tried: there are 4,096.
    std::array<ndx_name, 64> names{};
    std::size_t count = 0;
    if (slot == kPersonalSlot) {
      names[0] = final_name(kPersonalSlot);
      kPersonalLower.copy(names[1].data(), kPersonalLower.size());
      count = 2;
    } else {
      const auto conf = static_cast<std::uint16_t>(slot);
      std::array<ndx_spelling, 64> all{};
      count = all_spellings(conf, all);
      for (std::size_t i = 0; i < count; ++i) {
        names[i] = spell(conf, all[i]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::string why;
      const probe_result found = probe_entry(names[i].data(), why);
      if (found == probe_result::failed) {
        untestable.emplace_back(slot, std::move(why));
        break;
      }
      if (found == probe_result::present) {
        // Every spelling: a twin is found as a listing would find it.
        names_.take(names[i].data(), kind_by_name(names[i].data()));
      }
    }
  }
  names_.done();
}

int dir_listing::read_once() {
  if (state_ != state::unread) {
    return kOk;
  }
  std::string why;
  if (!for_each_entry([this](std::string_view name,
                             entry_kind kind) { names_.take(name, kind); },
                      why)) {
    state_ = state::failed;
    names_.clear();
    return tell(failure::listing, ".", why);
  }
  names_.done();
  state_ = state::read;
  return kOk;
}

}  // namespace vorndal
