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

TEST(NdxFiles, RemembersHowANameIsSpelled) {
  ndx_files files;
  ndx_name fn{};
  EXPECT_FALSE(files.known(7, fn));
  for (const std::string name :
       {"007.NDX", "007.ndx", "1001.nDx", "65535.NdX"}) {
    ndx_name spelled{};
    name.copy(spelled.data(), spelled.size() - 1);
    const auto conf = static_cast<std::uint16_t>(std::stoi(name));
    files.remember(conf, spelled);
    ASSERT_TRUE(files.known(conf, fn));
    EXPECT_EQ(std::string(fn.data()), name);
  }
}

}  // namespace
}  // namespace vorndal
