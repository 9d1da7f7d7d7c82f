#include "qwk_packet.h"

#include <algorithm>

namespace vorndal {

const index_file* packet::own_file(ndx_slot slot) const {
  const std::vector<index_file>& files = index_files();
  const auto first = std::lower_bound(
      files.begin(), files.end(), slot,
      [](const index_file& f, ndx_slot s) { return f.slot < s; });
  const ndx_name final = final_name(slot);
  const index_file* own = nullptr;
  for (auto f = first; f != files.end() && f->slot == slot; ++f) {
    if (f->kind == entry_kind::directory) {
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

std::string packet::target_name(ndx_slot slot) const {
  const index_file* own = own_file(slot);
  return own != nullptr ? own->name : std::string(final_name(slot).data());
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
