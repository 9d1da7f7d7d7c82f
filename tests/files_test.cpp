// The platform-neutral part of the file work: a write of many pieces that
// goes on after short writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_replacing.h"

namespace {

using vorndal::piece_cursor;
using bytes = std::vector<std::uint8_t>;

// Writes pieces as a system call would that takes at most most spans and
// then only short bytes of them; returns what reached the file.
bytes written_through(const std::vector<bytes>& parts, std::size_t most,
                      std::size_t short_by) {
  std::vector<std::span<const std::uint8_t>> pieces(parts.begin(),
                                                    parts.end());
  piece_cursor cursor(pieces);
  bytes file;
  std::vector<std::span<const std::uint8_t>> spans;
  for (int calls = 0; !cursor.done(); ++calls) {
    if (calls > 1000) {
      ADD_FAILURE() << "no progress";
      break;
    }
    cursor.next(most, spans);
    EXPECT_LE(spans.size(), most);
    std::size_t n = 0;
    for (const auto span : spans) {
      for (const std::uint8_t byte : span) {
        if (n == short_by) {
          break;
        }
        file.push_back(byte);
        ++n;
      }
    }
    cursor.advance(n);
  }
  return file;
}

// However short each write is, and however many spans a call takes, every
// byte reaches the file once and in order; empty pieces are passed over.
TEST(PieceCursor, ShortWritesGoOnWhereTheyStopped) {
  const std::vector<bytes> parts = {
      {1, 2, 3, 4, 5}, {}, {6}, {7, 8, 9, 10, 11, 12, 13}, {14, 15}, {}};
  bytes whole;
  for (const bytes& part : parts) {
    whole.insert(whole.end(), part.begin(), part.end());
  }
  for (const std::size_t most : {1U, 2U, 3U, 6U}) {
    for (const std::size_t short_by : {1U, 2U, 4U, 5U, 6U, 7U, 100U}) {
      SCOPED_TRACE(std::to_string(most) + " spans, " +
                   std::to_string(short_by) + " bytes a call");
      EXPECT_EQ(written_through(parts, most, short_by), whole);
    }
  }
  EXPECT_TRUE(written_through({{}, {}}, 1, 1).empty());
  EXPECT_TRUE(written_through({}, 1, 1).empty());
}

}  // namespace
