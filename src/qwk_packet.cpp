#include "qwk_packet.h"

#include "check.h"
#include "plan.h"

namespace vorndal {

index_plan packet::plan(std::span<const rebuilt_file> rebuild) {
  return plan_for(*this, rebuild);
}

path_parts split_path(std::string_view path, bool dos_paths) {
  const std::string_view separators = dos_paths ? "/\\" : "/";
  std::size_t cut = path.find_last_of(separators);
  // "C:NAME" names NAME in drive C's current directory.
  const bool drive = dos_paths && path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') ||
                      (path[0] >= 'a' && path[0] <= 'z'));
  if (cut == std::string_view::npos) {
    if (drive) {
      return {std::string(path.substr(0, 2)), std::string(path.substr(2))};
    }
    return {"", std::string(path)};
  }
  // The root keeps its separator: "/NAME" is in "/", "C:\NAME" in "C:\".
  const std::size_t root = drive ? 3 : 1;
  const std::size_t end = cut + 1 == root ? root : cut;
  return {std::string(path.substr(0, end)), std::string(path.substr(cut + 1))};
}

}  // namespace vorndal
