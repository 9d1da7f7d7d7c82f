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

std::size_t file_source::read(std::uint8_t* to, std::size_t size) {
  const std::size_t n = std::fread(to, 1, size, f_);
  if (n < size && std::ferror(f_) != 0) {
    keep_errno();
  }
  return n;
}

void keep_errno() { kept = std::generic_category().message(errno); }

void keep_reason(std::string words) { kept = std::move(words); }

}  // namespace vorndal
