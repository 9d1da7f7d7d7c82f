/*
 * Keeps the words for the latest failure in one string shared by the whole program. Each keep call
 * overwrites it, and failure_reason hands out a reference, so a caller that needs the words past
 * the next failure must copy them.
 */
#include <cerrno>
#include <string>
#include <system_error>

#include "files.h"
#include "source.h"

namespace vorndal {
namespace {

std::string kept;

}  // namespace

const std::string& failure_reason() { return kept; }

enter_result directory_or_why(const char* path) {
  switch (kind_of(path)) {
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
  keep_reason("is not a directory");
  return enter_result::not_directory;
}

std::size_t file_source::read(std::uint8_t* to, std::size_t size) {
  const std::size_t n = std::fread(to, 1, size, f_);
  // A short count also comes at the end of the file; only a stream error replaces the kept reason.
  if (n < size && std::ferror(f_) != 0) {
    keep_errno();
  }
  return n;
}

void keep_errno() { kept = std::generic_category().message(errno); }

void keep_reason(std::string words) { kept = std::move(words); }

}  // namespace vorndal
