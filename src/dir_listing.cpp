#include "dir_listing.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "failure.h"
#include "files.h"
#include "status.h"

namespace vorndal {
namespace {

constexpr std::string_view kMessageFile = "MESSAGES.DAT";
constexpr std::string_view kControlFile = "CONTROL.DAT";
constexpr std::string_view kToReaderFile = "TOREADER.EXT";

// Keeps name in kept if it is upper's spelling and comes first (unless it
// is upper itself and skip_upper).
void keep_first(packet_name& kept, std::string_view name,
                std::string_view upper, bool skip_upper = false) {
  if ((!skip_upper || name != upper) &&
      comes_first(std::string_view(kept.data()), name, upper)) {
    kept.fill('\0');
    name.copy(kept.data(), kept.size() - 1);
  }
}

}  // namespace

bool for_each_entry(
    const std::function<void(std::string_view, entry_kind)>& visit,
    std::string& why) {
  std::error_code ec;
  std::filesystem::directory_iterator it(".", ec);
  std::string name;
  for (const std::filesystem::directory_iterator end; !ec && it != end;
       it.increment(ec)) {
    if (!name_text(it->path().filename(), name)) {
      continue;
    }
    // The kind the listing gave (no call per entry where the system gives
    // it); a link is neither a directory nor a regular file.
    std::error_code e;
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
  return final_directories_.test(slot);
}

void dir_listing::take(std::string_view name, entry_kind kind) {
  const bool directory = kind == entry_kind::directory;
  if (const auto slot = index_slot_of(name)) {
    index_.push_back({*slot, std::string(name), kind});
  }
  if (directory && name == std::string_view(kPersonalName)) {
    final_directories_.set(kPersonalSlot);
  }
  if (const auto entry = parse_index_name(name)) {
    if (directory && name == final_name(entry->conf).data()) {
      final_directories_.set(entry->conf);
    }
    std::uint8_t& kept = ndx_[entry->conf];
    const ndx_spelling s =
        kept == 0 ? entry->spelling
                  : preferred_spelling(entry->conf,
                                       static_cast<ndx_spelling>(kept - 1),
                                       entry->spelling);
    kept = static_cast<std::uint8_t>(s + 1);
  } else if (const auto slot = parse_temp_name(name)) {
    leftovers_.set(*slot);
  } else {
    keep_first(messages_, name, kMessageFile, true);
    keep_first(personal_, name, kPersonalName);
    keep_first(control_, name, kControlFile);
    keep_first(toreader_, name, kToReaderFile);
  }
}

int dir_listing::read_once() {
  if (state_ != state::unread) {
    return kOk;
  }
  std::string why;
  if (!for_each_entry(
          [this](std::string_view name, entry_kind kind) { take(name, kind); },
          why)) {
    state_ = state::failed;
    index_.clear();
    return tell(failure::listing, ".", why);
  }
  std::sort(index_.begin(), index_.end());
  state_ = state::read;
  return kOk;
}

std::optional<ndx_spelling> dir_listing::ndx_spelling_of(
    std::uint16_t conf) const {
  if (!usable() || ndx_[conf] == 0) {
    return std::nullopt;
  }
  return static_cast<ndx_spelling>(ndx_[conf] - 1);
}

std::optional<packet_name> dir_listing::name_of(const packet_name& n) const {
  if (!usable() || n[0] == '\0') {
    return std::nullopt;
  }
  return n;
}

}  // namespace vorndal
