// The file work that is the same on every platform.
#include "file_paths.h"
#include "file_reading.h"
#include "file_replacing.h"

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "source.h"

namespace vorndal {

// Holds the steps between the system's calls and their callers. A piece_cursor keeps the place in
// a list of byte pieces: next offers unwritten spans, the caller writes, advance takes the count
// written. A file_source reads a stream through its own buffer and keeps a failure's text in why_.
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
  // For the kinds returned above, why stays as the caller passed it.
  why = "is not a directory";
  return enter_result::not_directory;
}

void piece_cursor::next(
    std::size_t most, std::vector<std::span<const std::uint8_t>>& spans) const {
  spans.clear();
  for (std::size_t i = next_; i < pieces_.size() && spans.size() < most; ++i) {
    spans.push_back(pieces_[i].subspan(i == next_ ? done_ : 0));
  }
}

void piece_cursor::advance(std::size_t n) {
  // With pieces of 3 and 5 bytes, advance(4) leaves next_ and done_ both at 1. The >= also steps
  // over empty pieces, even for n of 0, so next never offers an empty first span.
  while (next_ < pieces_.size() && n >= pieces_[next_].size() - done_) {
    n -= pieces_[next_].size() - done_;
    done_ = 0;
    ++next_;
  }
  done_ += n;
}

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
  // Must precede the first read of f_.
  std::setvbuf(f_, buffer_.data(), _IOFBF, buffer_.size());
}

std::size_t file_source::read(std::uint8_t* to, std::size_t size) {
  const std::size_t n = std::fread(to, 1, size, f_);
  // A short count without an error is the end of the file.
  if (n < size && std::ferror(f_) != 0 && why_.empty()) {
    why_ = errno_text();
  }
  return n;
}

std::uint64_t file_source::size() const { return size_of_file(f_); }

bool file_source::close() {
  std::FILE* f = f_;
  // Cleared first, as fclose ends the stream even when it fails.
  f_ = nullptr;
  if (std::fclose(f) != 0) {
    why_ = errno_text();
    return false;
  }
  return true;
}

}  // namespace vorndal
