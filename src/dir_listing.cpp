/*
 * Walks the current directory and sorts its entries by kind for a visitor. dir_listing uses that
 * walk once to fill names_, and its state decides whether lookups go to those names or to the file
 * system.
 */
#include "dir_listing.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "failure.h"
#include "file_paths.h"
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

int dir_listing::read_once() {
  // After a failed listing this returns kOk too, so the failure is told once.
  if (state_ != state::unread) {
    return kOk;
  }
  std::string why;
  if (!for_each_entry(
          [this](std::string_view name, entry_kind kind) {
            names_.take(name, kind);
          },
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
