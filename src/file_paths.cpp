// Names and paths: what is the same on every system.
#include "file_paths.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace vorndal {

std::string errno_text() { return std::generic_category().message(errno); }

enter_result directory_or_why(path_kind kind, std::string& why) {
  switch (kind) {
    case path_kind::directory:
      return enter_result::ok;
    case path_kind::absent:
      return enter_result::absent;
    case path_kind::link:
      return enter_result::link;
    case path_kind::failed:
      return enter_result::failed;
    case path_kind::regular:
    case path_kind::other:
      break;
  }
  why = "is not a directory";
  return enter_result::not_directory;
}

}  // namespace vorndal
