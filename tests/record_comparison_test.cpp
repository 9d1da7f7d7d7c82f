// Comparing an index file's records with a rebuild's, as --check does:
// which record is the first to differ, whatever the pieces and reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "format.h"

namespace {

using vorndal::record_comparison;
using bytes = std::vector<std::uint8_t>;

bytes records(std::initializer_list<std::uint32_t> blocks) {
  bytes b;
  for (const std::uint32_t block : blocks) {
    const auto r = vorndal::make_record(block, 7);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// The file is fed in reads of read_records records, the rebuild given in
// pieces of piece_records records.
vorndal::record_difference compare(const bytes& file, const bytes& rebuild,
                                   std::size_t read_records,
                                   std::size_t piece_records) {
  std::vector<std::span<const std::uint8_t>> pieces;
  for (std::size_t at = 0; at < rebuild.size();
       at += piece_records * vorndal::kRecordSize) {
    pieces.emplace_back(
        rebuild.data() + at,
        std::min(piece_records * vorndal::kRecordSize, rebuild.size() - at));
  }
  record_comparison comparison(pieces);
  for (std::size_t at = 0; at < file.size();
       at += read_records * vorndal::kRecordSize) {
    comparison.take(
        {file.data() + at,
         std::min(read_records * vorndal::kRecordSize, file.size() - at)});
  }
  return comparison.result();
}

// The first record to differ is told, never a later one, across the
// rebuild's pieces and the file's reads alike; a conference byte alone is
// no difference in the blocks.
TEST(RecordComparison, TheFirstRecordToDiffer) {
  const bytes rebuild = records({2, 3, 5, 8, 13, 21, 34});
  bytes byte_only = rebuild;
  byte_only.at(3 * vorndal::kRecordSize + 4) = 0;
  const struct {
    const char* what;
    bytes file;
    std::optional<std::uint64_t> first;
    bool conference_byte;
  } cases[] = {
      {"the same", rebuild, std::nullopt, false},
      {"the conference byte", byte_only, std::nullopt, true},
      {"the fourth and the sixth", records({2, 3, 5, 9, 13, 22, 34}), 4, false},
      {"the last", records({2, 3, 5, 8, 13, 21, 35}), 7, false},
      {"one more", records({2, 3, 5, 8, 13, 21, 34, 55}), 8, false},
      {"one fewer", records({2, 3, 5, 8, 13, 21}), 7, false},
      {"two more, the first of them", records({2, 3, 5, 8, 13, 21, 34, 34, 34}),
       8, false},
      {"one fewer and the second", records({2, 4, 5, 8, 13, 21}), 2, false},
      {"empty", {}, 1, false},
  };
  for (const auto& c : cases) {
    for (const std::size_t reads : {1U, 2U, 3U, 100U}) {
      for (const std::size_t pieces : {1U, 3U, 7U}) {
        SCOPED_TRACE(std::string(c.what) + ", reads of " +
                     std::to_string(reads) + ", pieces of " +
                     std::to_string(pieces));
        const auto d = compare(c.file, rebuild, reads, pieces);
        EXPECT_EQ(d.first, c.first);
        EXPECT_EQ(d.conference_byte, c.conference_byte);
        EXPECT_EQ(d.here, c.file.size() / vorndal::kRecordSize);
        EXPECT_EQ(d.rebuild, 7U);
      }
    }
  }
}

}  // namespace
