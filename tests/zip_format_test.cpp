// The zip records the tool reads itself: the end records that say where the
// central directory is, and the entries' headers in it.
#include "zip_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

void put(bytes& b, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

bytes signature(std::uint8_t third, std::uint8_t fourth) {
  return {'P', 'K', third, fourth};
}

bytes end_record(std::uint64_t entries, std::uint64_t size,
                 std::uint64_t offset, std::uint16_t comment = 0) {
  bytes b = signature(5, 6);
  put(b, 0, 4);  // disks
  put(b, entries, 2);
  put(b, entries, 2);
  put(b, size, 4);
  put(b, offset, 4);
  put(b, comment, 2);
  return b;
}

// A zip64 end record and its locator, for a zip whose records end at
// file_size, with the locator pointing at at.
bytes zip64_records(std::uint64_t entries, std::uint64_t size,
                    std::uint64_t offset, std::uint64_t at) {
  bytes b = signature(6, 6);
  put(b, 44, 8);  // the record's size after this field
  put(b, 45, 2);
  put(b, 45, 2);
  put(b, 0, 8);  // disks
  put(b, entries, 8);
  put(b, entries, 8);
  put(b, size, 8);
  put(b, offset, 8);
  bytes locator = signature(6, 7);
  put(locator, 0, 4);
  put(locator, at, 8);
  put(locator, 1, 4);
  b.insert(b.end(), locator.begin(), locator.end());
  return b;
}

TEST(ZipFormat, FindsTheCentralDirectory) {
  constexpr std::uint64_t kBig = 5'000'000'000;
  bytes zip64 = zip64_records(70'000, 3'500'000, kBig, kBig + 3'500'000);
  const bytes plain_end = end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  zip64.insert(zip64.end(), plain_end.begin(), plain_end.end());
  const std::uint64_t zip64_size = kBig + 3'500'000 + zip64.size();
  bytes misplaced = zip64_records(70'000, 3'500'000, kBig, kBig);
  misplaced.insert(misplaced.end(), plain_end.begin(), plain_end.end());
  const struct {
    const char* what;
    bytes tail;
    std::uint64_t file_size;
    std::optional<vorndal::central_directory> want;
  } cases[] = {
      {"an end record", end_record(3, 150, 1000), 1172,
       vorndal::central_directory{1000, 150, 3}},
      {"a zip64 one", zip64, zip64_size,
       vorndal::central_directory{kBig, 3'500'000, 70'000}},
      {"a zip64 one whose locator points elsewhere", misplaced, zip64_size,
       std::nullopt},
      {"an archive comment", end_record(3, 150, 1000, 5), 1177, std::nullopt},
      {"no end record", bytes(22, 'P'), 22, std::nullopt},
      {"too short", bytes(21, 0), 21, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = vorndal::find_central_directory(c.tail, c.file_size);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->offset, c.want->offset);
      EXPECT_EQ(got->size, c.want->size);
      EXPECT_EQ(got->entries, c.want->entries);
    }
  }
}

// A central directory header with name, extra field and comment.
bytes central_header(const std::string& name, std::uint64_t local_at,
                     const bytes& extra = {}, std::uint16_t comment = 0,
                     std::uint32_t sizes = 10) {
  bytes b = signature(1, 2);
  put(b, 20, 2);     // made by
  put(b, 20, 2);     // needed
  put(b, 0, 2);      // flags
  put(b, 8, 2);      // method
  put(b, 0, 4);      // time and date
  put(b, 0, 4);      // CRC
  put(b, sizes, 4);  // compressed
  put(b, sizes, 4);  // uncompressed
  put(b, name.size(), 2);
  put(b, extra.size(), 2);
  put(b, comment, 2);
  put(b, 0, 2);  // disk
  put(b, 0, 2);  // internal attributes
  put(b, 0, 4);  // external attributes
  put(b, local_at, 4);
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), comment, 'c');
  return b;
}

TEST(ZipFormat, CentralDirectoryEntries) {
  // Another field first, then zip64's, with both sizes and the offset.
  bytes extra;
  put(extra, 0x5455, 2);
  put(extra, 5, 2);
  put(extra, 0, 5);
  put(extra, 0x0001, 2);
  put(extra, 24, 2);
  put(extra, 6'000'000'000, 8);
  put(extra, 5'000'000'000, 8);
  put(extra, 4'400'000'000, 8);
  bytes directory = central_header("MESSAGES.DAT", 0);
  const bytes second = central_header("007.NDX", 0xFFFFFFFF, extra, 3,
                                      0xFFFFFFFF);
  directory.insert(directory.end(), second.begin(), second.end());
  const auto entries = vorndal::central_entries(directory);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_EQ((*entries)[0].at, 0U);
  EXPECT_EQ((*entries)[0].name_size, 12U);
  EXPECT_EQ((*entries)[0].local_at, 0U);
  EXPECT_EQ((*entries)[1].at, 46U + 12U);
  EXPECT_EQ((*entries)[1].name_size, 7U);
  EXPECT_EQ((*entries)[1].local_at, 4'400'000'000U);

  for (std::size_t cut = 1; cut < second.size(); cut += 7) {
    SCOPED_TRACE(cut);
    const bytes cut_short(directory.begin(),
                          directory.end() - static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(vorndal::central_entries(cut_short).has_value());
  }
  bytes no_offset = central_header("007.NDX", 0xFFFFFFFF);
  EXPECT_FALSE(vorndal::central_entries(no_offset).has_value());
  no_offset[0] = 'Q';
  EXPECT_FALSE(vorndal::central_entries(no_offset).has_value());
}

}  // namespace
