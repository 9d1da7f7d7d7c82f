// The zip records the tool reads and writes itself: the end records that say
// where the central directory is, the entries' headers and the check that
// a local header agrees with its central one, and the headers of a copy.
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

// A central header of name at local_at, stored, with crc and size, and
// extra as its extra fields.
bytes central(const std::string& name, std::uint64_t local_at,
              std::uint32_t crc = 0x1234, std::uint64_t size = 7,
              const bytes& extra = {}, std::uint16_t flags = 0) {
  bytes b = signature(1, 2);
  put(b, 0x031E, 2);
  put(b, 10, 2);
  put(b, flags, 2);
  put(b, 0, 2);  // stored
  put(b, 0x5000, 2);
  put(b, 0x5B96, 2);
  put(b, crc, 4);
  put(b, size, 4);
  put(b, size, 4);
  put(b, name.size(), 2);
  put(b, extra.size(), 2);
  put(b, 0, 2);
  put(b, 0, 2);
  put(b, 0, 2);
  put(b, 0x81A40000, 4);
  put(b, local_at, 4);
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

bytes local(const std::string& name, std::uint32_t crc = 0x1234,
            std::uint64_t size = 7, std::uint16_t flags = 0,
            std::uint16_t method = 0) {
  bytes b = signature(3, 4);
  put(b, 10, 2);
  put(b, flags, 2);
  put(b, method, 2);
  put(b, 0x5000, 2);
  put(b, 0x5B96, 2);
  put(b, crc, 4);
  put(b, size, 4);
  put(b, size, 4);
  put(b, name.size(), 2);
  put(b, 0, 2);
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

bytes zip64_extra(std::uint64_t value) {
  bytes b;
  put(b, 1, 2);
  put(b, 8, 2);
  put(b, value, 8);
  return b;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// The end records found, as a line: where the directory is, its size, its
// entries, the end records' place and the shift; or the reason.
std::string found(const bytes& tail, std::uint64_t file_size) {
  std::string why;
  const auto end = vorndal::find_end(tail, file_size, why);
  if (!end) {
    return why;
  }
  return std::to_string(end->directory_at) + " " +
         std::to_string(end->directory_size) + " " +
         std::to_string(end->entries) + " " + std::to_string(end->end_at) +
         " shift " + std::to_string(end->shift) +
         (end->end64.empty() ? "" : " zip64");
}

TEST(ZipFormat, FindsTheEndRecords) {
  constexpr std::uint64_t kBig = 5'000'000'000;
  const bytes comment = {'h', 'i', '!'};
  const bytes padding(100, 0x1A);
  const struct {
    const char* what;
    bytes tail;
    std::uint64_t file_size;
    std::string want;
  } cases[] = {
      {"plain", cat({bytes(50), end_record(2, 50, 0)}), 72,
       "0 50 2 50 shift 0"},
      {"a comment", cat({bytes(50), end_record(2, 50, 0, 3), comment}), 75,
       "0 50 2 50 shift 0"},
      {"XMODEM padding after it",
       cat({bytes(50), end_record(2, 50, 0), padding}), 172,
       "0 50 2 50 shift 0"},
      {"a stub its offsets leave out", cat({bytes(150), end_record(2, 50, 0)}),
       172, "100 50 2 150 shift 100"},
      {"a stub its offsets count (zip -A)",
       cat({bytes(150), end_record(2, 50, 100)}), 172, "100 50 2 150 shift 0"},
      {"exactly 65,535 entries, no zip64",
       cat({bytes(50), end_record(65535, 50, 0)}), 72, "0 50 65535 50 shift 0"},
      {"zip64, seen from the last bytes",
       cat({zip64_records(70000, 100, kBig, kBig + 100),
            end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)}),
       kBig + 100 + 76 + 22, "5000000000 100 70000 5000000100 shift 0 zip64"},
      {"no end record", bytes(100, 'x'), 100, "Not a zip archive"},
      {"too short", bytes(10), 10, "Not a zip archive"},
      {"a comment longer than the file",
       cat({bytes(50), end_record(2, 50, 0, 9)}), 72, "Not a zip archive"},
      {"a directory past its end", cat({bytes(50), end_record(2, 60, 0)}), 72,
       "its central directory is not where its end record says"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.tail, c.file_size), c.want) << c.what;
  }
}

TEST(ZipFormat, ReadsTheCentralDirectory) {
  std::string why;
  const bytes directory =
      cat({central("MESSAGES.DAT", 0),
           central("000.NDX", 0xFFFFFFFF, 0, 7, zip64_extra(5'000'000'000))});
  const auto headers = vorndal::read_central_directory(directory, why);
  ASSERT_TRUE(headers.has_value()) << why;
  ASSERT_EQ(headers->size(), 2u);
  EXPECT_EQ((*headers)[0].name, "MESSAGES.DAT");
  EXPECT_EQ((*headers)[0].crc, 0x1234u);
  EXPECT_EQ((*headers)[0].local_at_field, 42u);
  EXPECT_EQ((*headers)[1].at, 46u + 12);
  EXPECT_EQ((*headers)[1].local_at, 5'000'000'000u);
  EXPECT_TRUE((*headers)[1].local_at_in_zip64);

  for (const bytes& bad : {bytes(45, 0), cat({central("A", 0), bytes(3)}),
                           central("B", 0xFFFFFFFF)}) {
    EXPECT_FALSE(vorndal::read_central_directory(bad, why).has_value());
  }
}

// A local header agrees with its central header when name, flags, method,
// CRC and sizes are the same, or zeros there with a data descriptor.
TEST(ZipFormat, LocalHeadersAgreeOrNot) {
  std::string why;
  const auto c = [&](std::uint16_t flags = 0) {
    return (*vorndal::read_central_directory(
        central("MESSAGES.DAT", 0, 0x1234, 7, {}, flags), why))[0];
  };
  const bytes whole = local("MESSAGES.DAT");
  const struct {
    const char* what;
    bytes local;
    std::uint16_t flags;
    bool agrees;
  } cases[] = {
      {"the same", local("MESSAGES.DAT"), 0, true},
      {"another name", local("MESSAGES.DAX"), 0, false},
      {"another size", local("MESSAGES.DAT", 0x1234, 8), 0, false},
      {"another CRC", local("MESSAGES.DAT", 0x1235), 0, false},
      {"another method", local("MESSAGES.DAT", 0x1234, 7, 0, 8), 0, false},
      {"other flags", local("MESSAGES.DAT", 0x1234, 7, 0x800), 0, false},
      // Bit 1 is the deflate level's hint, which readers pass over.
      {"flags other in bit 1 alone", local("MESSAGES.DAT", 0x1234, 7, 2), 0,
       true},
      {"zeros and a data descriptor", local("MESSAGES.DAT", 0, 0, 8), 8, true},
      {"zeros and no data descriptor", local("MESSAGES.DAT", 0, 0), 0, false},
      {"no local header", bytes(42, 0), 0, false},
      {"cut short", bytes(whole.begin(), whole.begin() + 35), 0, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(vorndal::local_agrees(k.local, c(k.flags), why), k.agrees)
        << k.what;
  }
  EXPECT_EQ(why, "the zip's directory and its entry MESSAGES.DAT disagree");
}

TEST(ZipFormat, DataDescriptors) {
  std::string why;
  const auto c = (*vorndal::read_central_directory(
      central("A", 0, 0x1234, 7, {}, 8), why))[0];
  const auto descriptor = [](bool signed_, int width, std::uint32_t crc) {
    bytes b = signed_ ? signature(7, 8) : bytes{};
    put(b, crc, 4);
    put(b, 7, width);
    put(b, 7, width);
    return cat({b, bytes(8, 0xEE)});  // the next header's bytes
  };
  EXPECT_EQ(
      vorndal::data_descriptor_size(descriptor(true, 4, 0x1234), c, false),
      16u);
  EXPECT_EQ(
      vorndal::data_descriptor_size(descriptor(false, 4, 0x1234), c, false),
      12u);
  EXPECT_EQ(vorndal::data_descriptor_size(descriptor(true, 8, 0x1234), c, true),
            24u);
  // A CRC other than the directory's, as readers take it, and said.
  bool differs = false;
  EXPECT_EQ(vorndal::data_descriptor_size(descriptor(true, 4, 0x1234), c, false,
                                          &differs),
            16u);
  EXPECT_FALSE(differs);
  EXPECT_EQ(vorndal::data_descriptor_size(descriptor(true, 4, 0x9999), c, false,
                                          &differs),
            16u);
  EXPECT_TRUE(differs);
  bytes wrong_sizes = descriptor(true, 4, 0x1234);
  wrong_sizes[8] = 6;
  EXPECT_EQ(vorndal::data_descriptor_size(wrong_sizes, c, false), std::nullopt);
}

// A copied header changes in its offset alone, in the field that holds it.
TEST(ZipFormat, MovedCentralHeaders) {
  std::string why;
  const auto moved = [&](const bytes& header, std::uint64_t to) {
    const auto c = (*vorndal::read_central_directory(header, why))[0];
    return vorndal::moved_central_header(header, c, to);
  };
  bytes want = central("A", 0x01020304);
  EXPECT_EQ(moved(central("A", 9), 0x01020304), want);
  EXPECT_EQ(moved(central("A", 0xFFFFFFFF, 0x1234, 7, zip64_extra(9)), 77),
            central("A", 0xFFFFFFFF, 0x1234, 7, zip64_extra(77)));
  // Past 4 GiB: a zip64 field of its own, and the size of the extra fields.
  EXPECT_EQ(moved(central("A", 9), 5'000'000'000),
            central("A", 0xFFFFFFFF, 0x1234, 7, zip64_extra(5'000'000'000)));
}

// A new entry's local and central headers, and a copy's end records: the
// comment kept, zip64 where the old had it or the count needs it.
TEST(ZipFormat, NewHeadersAndEndRecords) {
  vorndal::new_entry e;
  e.name = "000.NDX";
  e.made_by = 0x031E;
  e.time = 0x5000;
  e.date = 0x5B96;
  e.crc = 0x1234;
  e.compressed = 7;
  e.uncompressed = 7;
  e.external = 0x81A40000;
  EXPECT_EQ(vorndal::local_header_of(e), local("000.NDX"));
  EXPECT_EQ(vorndal::central_header_of(e, 99), central("000.NDX", 99));

  std::string why;
  const bytes tail = cat({bytes(50), end_record(2, 50, 0, 3), {'h', 'i', '!'}});
  const auto old = vorndal::find_end(tail, tail.size(), why);
  ASSERT_TRUE(old.has_value()) << why;
  EXPECT_EQ(vorndal::end_records(*old, 3, 70, 1000, 1070),
            cat({end_record(3, 70, 1000, 3), {'h', 'i', '!'}}));
  EXPECT_EQ(vorndal::end_records(*old, 65535, 70, 1000, 1070),
            cat({zip64_records(65535, 70, 1000, 1070),
                 end_record(0xFFFF, 70, 1000, 3),
                 {'h', 'i', '!'}}));
  // Past 65,535 entries, a directory of 4 GiB - 1 bytes or one that starts
  // past 4 GiB, the counts go to the zip64 records.
  constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
  const bytes hi = {'h', 'i', '!'};
  EXPECT_EQ(vorndal::end_records(*old, 70000, 70, 1000, 1070),
            cat({zip64_records(70000, 70, 1000, 1070),
                 end_record(0xFFFF, 70, 1000, 3), hi}));
  EXPECT_EQ(vorndal::end_records(*old, 3, k4G - 1, 1000, k4G + 999),
            cat({zip64_records(3, k4G - 1, 1000, k4G + 999),
                 end_record(3, 0xFFFFFFFF, 1000, 3), hi}));
  EXPECT_EQ(vorndal::end_records(*old, 3, 70, k4G + 5, k4G + 75),
            cat({zip64_records(3, 70, k4G + 5, k4G + 75),
                 end_record(3, 70, 0xFFFFFFFF, 3), hi}));
  EXPECT_EQ(vorndal::end_records(*old, 3, 70, k4G - 71, k4G - 1),
            cat({end_record(3, 70, k4G - 71, 3), hi}));

  // Deflated, an entry needs version 2.0; its central header past 4 GiB,
  // 4.5, with the offset in a zip64 field of its own.
  e.method = vorndal::kDeflated;
  bytes deflated = local("000.NDX", 0x1234, 7, 0, 8);
  deflated[4] = 20;
  EXPECT_EQ(vorndal::local_header_of(e), deflated);
  bytes near = central("000.NDX", 99);
  near[6] = 20;
  near[10] = 8;
  EXPECT_EQ(vorndal::central_header_of(e, 99), near);
  bytes far = central("000.NDX", 0xFFFFFFFF, 0x1234, 7, zip64_extra(k4G + 9));
  far[6] = 45;
  far[10] = 8;
  EXPECT_EQ(vorndal::central_header_of(e, k4G + 9), far);
}

}  // namespace
