// Replacing: what is the same on every system: the pieces of a new file
// followed through short writes, the new packet written through a buffer,
// and a copy by reads and writes where the system has no copy of its own.
#include "file_replacing.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_reading.h"

namespace vorndal {

void piece_cursor::next(
    std::size_t most, std::vector<std::span<const std::uint8_t>>& spans) const {
  spans.clear();
  for (std::size_t i = next_; i < pieces_.size() && spans.size() < most; ++i) {
    spans.push_back(pieces_[i].subspan(i == next_ ? done_ : 0));
  }
}

void piece_cursor::advance(std::size_t n) {
  while (next_ < pieces_.size() && n >= pieces_[next_].size() - done_) {
    n -= pieces_[next_].size() - done_;
    done_ = 0;
    ++next_;
  }
  done_ += n;
}

bool new_file::write(std::span<const std::uint8_t> bytes, std::string& why) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (buffer_.size() == kBuffer && !flush(why)) {
      return false;
    }
  }
  return true;
}

bool new_file::copy_by_reads(const held_file& from, std::uint64_t offset,
                             std::uint64_t size, std::string& why) {
  std::vector<std::uint8_t> piece;
  while (size > 0) {
    piece.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kBuffer)));
    if (!from.read_at(offset, piece.data(), piece.size(), why) ||
        !write(piece, why)) {
      return false;
    }
    offset += piece.size();
    size -= piece.size();
  }
  return true;
}

}  // namespace vorndal
