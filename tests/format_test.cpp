// The pure format logic: the MBF encoding, the header fields, the names.
#include "format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vorndal.h"

namespace vorndal {
namespace {

using namespace std::string_literals;
using mbf = std::array<std::uint8_t, 4>;

TEST(EncodeMbf, WorkedValues) {
  const struct {
    std::uint32_t b;
    mbf bytes;
  } cases[] = {
      {2, {0x00, 0x00, 0x00, 0x82}},
      {3, {0x00, 0x00, 0x40, 0x82}},
      {4, {0x00, 0x00, 0x00, 0x83}},
      {5, {0x00, 0x00, 0x20, 0x83}},
      {7, {0x00, 0x00, 0x60, 0x83}},
      {10, {0x00, 0x00, 0x20, 0x84}},
      {100, {0x00, 0x00, 0x48, 0x87}},
      {255, {0x00, 0x00, 0x7F, 0x88}},
      {1000, {0x00, 0x00, 0x7A, 0x8A}},
      {32767, {0x00, 0xFE, 0x7F, 0x8F}},
      {32768, {0x00, 0x00, 0x00, 0x90}},
      {40000, {0x00, 0x40, 0x1C, 0x90}},
      {65535, {0x00, 0xFF, 0x7F, 0x90}},
      {65536, {0x00, 0x00, 0x00, 0x91}},
      {70002, {0x00, 0xB9, 0x08, 0x91}},
      {16777215, {0xFF, 0xFF, 0x7F, 0x98}},  // 2^24 - 1: every mantissa bit
      {16777216, {0x00, 0x00, 0x00, 0x99}},  // 2^24: the last exact value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_mbf(c.b), c.bytes) << c.b;
  }
}

TEST(EncodeMbf, PowersOfTwo) {
  for (unsigned k = 1; k <= 24; ++k) {
    EXPECT_EQ(encode_mbf(std::uint32_t{1} << k),
              (mbf{0x00, 0x00, 0x00, static_cast<std::uint8_t>(0x81 + k)}))
        << k;
  }
}

// Decodes the bytes as an MBF reader does, for values across the range.
TEST(EncodeMbf, ReadsBackAsTheSameNumber) {
  for (std::uint32_t b = 2; b <= kMaxRecordNumber; b += 997) {
    const mbf m = encode_mbf(b);
    ASSERT_EQ(m[2] & 0x80, 0) << b;  // sign
    const double mantissa =
        1.0 + ((m[2] & 0x7F) << 16 | m[1] << 8 | m[0]) / 8388608.0;
    ASSERT_EQ(std::ldexp(mantissa, m[3] - 129), b) << b;
  }
}

TEST(MakeRecord, KeepsTheConferenceLowByte) {
  EXPECT_EQ(make_record(2, 7), (ndx_record{0x00, 0x00, 0x00, 0x82, 0x07}));
  EXPECT_EQ(make_record(4, 1001), (ndx_record{0x00, 0x00, 0x00, 0x83, 0xE9}));
}

// A header block with bytes 116 to 122 set to field.
std::array<std::uint8_t, kBlockSize> with_count(const std::string& field) {
  std::array<std::uint8_t, kBlockSize> d;
  d.fill(' ');
  for (std::size_t i = 0; i < field.size(); ++i) {
    d[kCountFirst + i] = static_cast<std::uint8_t>(field[i]);
  }
  return d;
}

TEST(GetNobs, CountFieldShapes) {
  const struct {
    std::string field;
    std::uint32_t nobs;
  } cases[] = {
      {"     3 ", 3},
      {"3      ", 3},
      {"1 2    ", 12},
      {"       ", 0},
      {"000002 ", 2},
      {"     1"
       "9",
       19},
      {"12\xE1"
       "3456",
       123456},
      {"1\0002\x80 3\xFF"s, 123},
      {"9999999", 9999999},
      {"  70000", 70000},
      {"1-2+3.4", 1234},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_nobs(with_count(c.field)), c.nobs) << c.field;
  }
}

TEST(HeaderFields, ConferenceAndHeaderTest) {
  const struct {
    std::uint8_t low, high;
    std::uint16_t conf;
  } cases[] = {
      {0, 0, 0},          {7, 0, 7},          {255, 0, 255},
      {0xE9, 0x03, 1001}, {0xD3, 0x07, 2003}, {0xFF, 0xFF, 65535},
      {5, 0x20, 5},       {0, 0x20, 0},       {0x20, 0x21, 0x2120},
  };
  for (const auto& c : cases) {
    auto d = with_count("");
    d[kConfLow] = c.low;
    d[kConfHigh] = c.high;
    EXPECT_EQ(header_conference(d), c.conf) << +c.low << " " << +c.high;
  }
  auto d = with_count("");
  EXPECT_FALSE(passes_header_test(d));
  d[kTimeColon] = ':';
  EXPECT_TRUE(passes_header_test(d));
}

TEST(NextRecordNumber, AdvancesByTheCountAndAtLeastOne) {
  EXPECT_EQ(next_record_number(2, 2), 4u);
  EXPECT_EQ(next_record_number(2, 1), 3u);
  EXPECT_EQ(next_record_number(2, 0), 3u);
  EXPECT_EQ(next_record_number(65535, 9999999), 10065534u);
  EXPECT_EQ(next_record_number(4294967290u, 9999999), 4294967295u);
}

TEST(Names, DigitsAndIndexFileNames) {
  const struct {
    std::uint16_t conf;
    std::string digits, name;
  } cases[] = {
      {0, "0     ", "000.NDX"},     {9, "9     ", "009.NDX"},
      {42, "42    ", "042.NDX"},    {99, "99    ", "099.NDX"},
      {100, "100   ", "100.NDX"},   {255, "255   ", "255.NDX"},
      {1001, "1001  ", "1001.NDX"}, {65535, "65535 ", "65535.NDX"},
  };
  for (const auto& c : cases) {
    const conf_digits digits = conference_digits(c.conf);
    EXPECT_EQ(std::string(digits.begin(), digits.end()), c.digits);
    EXPECT_EQ(std::string(index_name(digits).data()), c.name);
  }
}

TEST(Names, SameNameAnyCase) {
  EXPECT_TRUE(same_name_any_case("messages.dat", "MESSAGES.DAT"));
  EXPECT_TRUE(same_name_any_case("007.nDx", "007.NDX"));
  EXPECT_FALSE(same_name_any_case("007.NDX", "007.NDX~"));
  EXPECT_FALSE(same_name_any_case("007.NDX", "008.NDX"));
  EXPECT_FALSE(same_name_any_case("\xE9.NDX", "\xC9.NDX"));  // ASCII only
}

TEST(Names, SpellingsAndTheirEntries) {
  const struct {
    std::string entry;
    std::uint16_t conf;
    ndx_spelling spelling;
  } cases[] = {
      {"007.NDX", 7, 0},       {"007.NDx", 7, 1},   {"007.nDX", 7, 4},
      {"007.ndx", 7, 7},       {"000.NdX", 0, 2},   {"1001.Ndx", 1001, 3},
      {"65535.nDx", 65535, 5}, {"255.NDX", 255, 0},
  };
  for (const auto& c : cases) {
    const auto entry = parse_index_name(c.entry);
    ASSERT_TRUE(entry) << c.entry;
    EXPECT_EQ(entry->conf, c.conf) << c.entry;
    EXPECT_EQ(entry->spelling, c.spelling) << c.entry;
    EXPECT_EQ(spell(index_name(conference_digits(c.conf)), c.spelling).data(),
              c.entry);
  }
  for (const std::string not_index :
       {"7.NDX", "07.NDX", "0007.ndx", "01001.NDX", "65536.NDX", "007.NDX~",
        "007.NDXX", "007.ND", "007NDX", "+07.NDX", "-07.NDX", " 07.NDX",
        "007.MDX", "MESSAGES.DAT", "", ".NDX", "99999999999.NDX"}) {
    EXPECT_FALSE(parse_index_name(not_index)) << not_index;
  }
}

// The spellings of one name, in the order of their numbers, are in byte
// order: the smallest number present is the twin a directory sorts first.
TEST(Names, SpellingOrderIsByteOrder) {
  const ndx_name upper = index_name(conference_digits(42));
  for (ndx_spelling s = 1; s < kSpellings; ++s) {
    EXPECT_LT(std::string(spell(upper, s - 1).data()),
              std::string(spell(upper, s).data()));
  }
}

TEST(HeaderFields, BallotsByTheirStatusByte) {
  for (const std::uint8_t status :
       {' ', '-', '*', '+', '~', '`', '%', '^', '!', '#', '$', 'v', 'W'}) {
    auto d = with_count("");
    d[kStatus] = status;
    EXPECT_FALSE(is_ballot(d)) << status;
  }
  auto d = with_count("");
  d[kStatus] = 'V';
  EXPECT_TRUE(is_ballot(d));
}

TEST(NdxFiles, RemembersHowANameIsSpelled) {
  ndx_files files;
  ndx_name fn{};
  EXPECT_FALSE(files.known(7, fn));
  for (const std::string name :
       {"007.NDX", "007.ndx", "1001.nDx", "65535.NdX"}) {
    const auto entry = parse_index_name(name);
    ASSERT_TRUE(entry);
    files.remember(entry->conf, entry->spelling);
    ASSERT_TRUE(files.known(entry->conf, fn));
    EXPECT_EQ(std::string(fn.data()), name);
  }
}

}  // namespace
}  // namespace vorndal
