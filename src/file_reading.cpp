// Reading: what is the same on every system, over the calls of each.
#include "file_reading.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "file_paths.h"
#include "source.h"

namespace vorndal {

bool begins_as_zip(const char* name) {
  bool absent = false;
  std::string why;
  std::FILE* f = open_regular_for_reading(name, absent, why);
  if (f == nullptr) {
    return false;
  }
  std::array<std::uint8_t, 4> magic{};
  const bool zip = std::fread(magic.data(), 1, magic.size(), f) == 4 &&
                   magic == std::array<std::uint8_t, 4>{'P', 'K', 3, 4};
  std::fclose(f);
  return zip;
}

file_source::file_source(std::FILE* f, std::size_t buffer)
    : f_(f), buffer_(buffer) {
  std::setvbuf(f_, buffer_.data(), _IOFBF, buffer_.size());
}

std::size_t file_source::read(std::uint8_t* to, std::size_t size) {
  const std::size_t n = std::fread(to, 1, size, f_);
  if (n < size && std::ferror(f_) != 0 && why_.empty()) {
    why_ = errno_text();
  }
  return n;
}

std::uint64_t file_source::size() const { return size_of_file(f_); }

bool file_source::close() {
  std::FILE* f = f_;
  f_ = nullptr;
  if (std::fclose(f) != 0) {
    why_ = errno_text();
    return false;
  }
  return true;
}

}  // namespace vorndal
