/*
 * Scans the whole current directory for one name in any case, keeping the smallest match.
 */
#include "dir_lookup.h"

#include <filesystem>
#include <system_error>

#include "format.h"

namespace vorndal {

std::optional<std::string> find_entry_any_case(const char* name) {
  std::optional<std::string> best;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // Upper case sorts first: README.TXT wins over readme.txt, whichever is listed first.
    if (same_name_any_case(entry, name) && (!best || entry < *best)) {
      best = std::move(entry);
    }
  }
  return best;
}

}  // namespace vorndal
