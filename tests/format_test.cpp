// The pure format logic: the MBF encoding, the header fields, the split of
// a path, the progress texts.
#include "format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "console.h"
#include "qwk_packet.h"
#include "status.h"

namespace vorndal {
namespace {

using namespace std::string_literals;
using mbf = std::array<std::uint8_t, 4>;

// The header's layout as the QWK format has it, written out here rather than
// taken from the code under test.
constexpr std::size_t kAtStatus = 0;
constexpr std::size_t kAtDate = 8;
constexpr std::size_t kAtTime = 16;
constexpr std::size_t kAtColon = 18;
constexpr std::size_t kAtTo = 21;
constexpr std::size_t kToWidth = 25;
constexpr std::size_t kAtCount = 116;
constexpr std::size_t kAtConfLow = 123;
constexpr std::size_t kAtConfHigh = 124;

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

// A header block with bytes 116 to 122 set to field, after a reference
// number that fills its field (108 to 115) with digits.
std::array<std::uint8_t, kBlockSize> with_count(const std::string& field) {
  std::array<std::uint8_t, kBlockSize> d;
  d.fill(' ');
  for (std::size_t i = 108; i < kAtCount; ++i) {
    d[i] = '9';
  }
  for (std::size_t i = 0; i < field.size(); ++i) {
    d[kAtCount + i] = static_cast<std::uint8_t>(field[i]);
  }
  return d;
}

// A record's MBF single read back as a reader takes it: every block number
// a record can name, and nothing for what names none.
TEST(Mbf, DecodedAsWritten) {
  for (std::uint32_t b = 1; b <= kMaxRecordNumber; b = b * 3 + 1) {
    EXPECT_EQ(decode_mbf(encode_mbf(b)), std::optional<std::uint32_t>(b)) << b;
  }
  for (const std::uint32_t b : {2U, 255U, 256U, 65535U, 65536U,
                                kMaxRecordNumber - 1, kMaxRecordNumber}) {
    EXPECT_EQ(decode_mbf(encode_mbf(b)), std::optional<std::uint32_t>(b)) << b;
  }
  const std::array<std::uint8_t, 4> none[] = {
      {0x00, 0x00, 0x00, 0x00},  // zero
      {0x00, 0x00, 0x80, 0x82},  // negative
      {0x00, 0x00, 0x40, 0x81},  // 1.5
      {0x01, 0x00, 0x00, 0x99},  // past 2^24
      {0x00, 0x00, 0x00, 0xFF},
  };
  for (const auto& bytes : none) {
    EXPECT_EQ(decode_mbf(bytes), std::nullopt);
  }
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
      {5, 0x20, 0x2005},  {0, 0x20, 0x2000},  {0x20, 0x21, 0x2120},
  };
  for (const auto& c : cases) {
    auto d = with_count("");
    d[kAtConfLow] = c.low;
    d[kAtConfHigh] = c.high;
    EXPECT_EQ(header_conference(d), c.conf) << +c.low << " " << +c.high;
  }
  auto d = with_count("");
  EXPECT_FALSE(passes_header_test(d));
  d[kAtColon] = ':';
  EXPECT_TRUE(passes_header_test(d));
}

// A header whose time was never written is a message too, as long as its
// count and date look like a header's: a text block is not.
TEST(HeaderFields, HeaderTestWithoutATime) {
  const std::string nul5(5, '\0');
  const std::string nul8(8, '\0');
  const struct {
    std::string date, time, count;
    bool passes;
  } cases[] = {
      {"12-21-26", "23:30", "2", true},  // the usual header
      {"12-21-26", "23:30", "", true},   // ':' alone decides, as before
      {"12-21-26", "     ", "2", true},  // no time, a date
      {"12/21/26", "     ", "1", true},  // '/' separators
      {"12-21/26", "     ", "1", true},
      {"        ", "     ", "2", true},  // neither date nor time
      {nul8, nul5, "3", true},           // NULs where nothing was written
      {"12-21-26", nul5, "2", true},
      {"        ", "     ", "0", false},  // a count of 0
      {"        ", "     ", "", false},   // no count at all: a blank block
      {"12-21-26", "     ", "", false},
      {"Hello wo", "     ", "2", false},  // text in the date field
      {"12-21-2x", "     ", "2", false},
      {"12.21.26", "     ", "2", false},
      {"1-21-026", "     ", "2", false},
      {"  -  -  ", "     ", "2", false},
      {"12-21-26", "22-45", "2", false},    // a time field with no ':'
      {"12-21-26", "  \0  "s, "2", false},  // blanks and NULs mixed
      {"    \0\0\0\0"s, "     ", "2", false},
  };
  for (const auto& c : cases) {
    auto d = with_count(c.count);
    std::copy(c.date.begin(), c.date.end(), d.begin() + kAtDate);
    std::copy(c.time.begin(), c.time.end(), d.begin() + kAtTime);
    EXPECT_EQ(passes_header_test(d), c.passes)
        << "date \"" << c.date << "\" time \"" << c.time << "\" count \""
        << c.count << "\"";
  }
}

// Where a short count leads the walk into message text, the text is no
// header: a block is one only if its count field (116-121) is a number or,
// all blank, stands beside a date and a binary conference number (text that
// quotes a whole header line has blanks there). A block without a record
// moves the walk one block, unless it has a count and a date: then its
// count, as always.
TEST(HeaderFields, MessageTextIsNoHeader) {
  const std::string nul6(6, '\0');
  const struct {
    const char* what;
    std::string count;  // bytes 116 to 122
    std::string date, time;
    bool header, indexed;
    std::uint32_t blocks;
    std::string conference = "\x01"s + '\0';  // bytes 123 and 124
  } cases[] = {
      {"a header", "     3\xE1", "12-21-26", "23:30", true, true, 3},
      {"a count on the left", "3     \xE1", "12-21-26", "23:30", true, true, 3},
      // Byte 122 is the count's seventh byte, the "active" flag's place:
      // whatever it holds, the count in 116-121 stands.
      {"a count on the left, a NUL after", "2     \0"s, "12-21-26", "23:30",
       true, true, 2},
      {"a count on the left, a blank after", "2      ", "12-21-26", "23:30",
       true, true, 2},
      {"seven digits", "0000002", "12-21-26", "23:30", true, true, 2},
      {"NULs around the count",
       "\0\0"
       "12\0\0\xE1"s,
       "12-21-26", "23:30", true, true, 12},
      {"a count of 0", "     0\xE1", "12-21-26", "23:30", true, true, 1},
      {"no count, a date", nul6 + "\xE1", "12-21-26", "23:30", true, true, 1},
      {"no count, no date", "      \xE1", "12 21 26", "23:30", false, false, 1},
      {"no count, a date, blank conference bytes: a quoted header line",
       "       ", "01-01-24", "00:00", false, false, 1, "  "},
      {"no count, a date, one conference byte blank", nul6 + "\xE1", "12-21-26",
       "23:30", true, true, 1, " \x01"},
      {"digits apart", "1 2   \xE1", "12-21-26", "23:30", false, false, 1},
      {"text and digits", "ab 123\xE1", "        ", "     ", false, false, 1},
      {"digits in text", "s 1998 ", "oday at ", "10:45", false, false, 1},
      {"a quoted header line", "ere we ", "01-01-24", "00:00", false, false, 1},
      {"a count that fails the test, a date", "     5\xE1", "12-21-26", "22-45",
       true, false, 5},
      {"a count that fails the test, no date", "     5\xE1", "Hello wo",
       "22-45", true, false, 1},
      {"no time, a date", "     2\xE1", "12-21-26", "     ", true, true, 2},
      {"no time, the date's first byte no digit", "     2\xE1", "x2-21-26",
       "     ", true, false, 1},
      {"no time, the date's last byte no digit", "     2\xE1", "12-21-2x",
       "     ", true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = with_count(c.count);
    std::copy(c.date.begin(), c.date.end(), d.begin() + kAtDate);
    std::copy(c.time.begin(), c.time.end(), d.begin() + kAtTime);
    std::copy(c.conference.begin(), c.conference.end(), d.begin() + 123);
    EXPECT_EQ(is_header(d), c.header);
    EXPECT_EQ(is_header(d) && passes_header_test(d), c.indexed);
    EXPECT_EQ(blocks_taken(d), c.blocks);
  }
}

// A high byte of 0x20 is conference 8192 to 8447's, or an old door's blank:
// the control file's list tells which.
TEST(HeaderFields, BlankHighByteAndTheControlFile) {
  conference_set word_listed, low_listed, both, neither;
  word_listed.set(0x2005);
  low_listed.set(5);
  both.set(0x2005);
  both.set(5);
  const struct {
    std::uint8_t high;
    const conference_set* listed;
    std::uint16_t conf;
  } cases[] = {
      {0x20, nullptr, 0x2005},     {0x20, &word_listed, 0x2005},
      {0x20, &low_listed, 5},      {0x20, &both, 0x2005},
      {0x20, &neither, 0x2005},    {0x00, &low_listed, 5},
      {0x21, &low_listed, 0x2105}, {0x00, &word_listed, 5},
  };
  for (const auto& c : cases) {
    auto blk = with_count("");
    blk[kAtConfLow] = 5;
    blk[kAtConfHigh] = c.high;
    EXPECT_EQ(header_conference(blk, c.listed), c.conf) << +c.high;
  }
}

TEST(HeaderFields, ToFieldWithoutTrailingBlanks) {
  auto d = with_count("");
  EXPECT_EQ(header_to(d), "");
  const std::string to = " Ann Smith";
  std::copy(to.begin(), to.end(), d.begin() + kAtTo);
  EXPECT_EQ(header_to(d), " Ann Smith");
  std::fill(d.begin() + kAtTo, d.begin() + kAtTo + kToWidth, 'x');
  EXPECT_EQ(header_to(d), std::string(kToWidth, 'x'));  // byte 46 is not To's
}

TEST(NextRecordNumber, AdvancesByTheCountAndAtLeastOne) {
  EXPECT_EQ(next_record_number(2, 2), 4u);
  EXPECT_EQ(next_record_number(2, 1), 3u);
  EXPECT_EQ(next_record_number(2, 0), 3u);
  EXPECT_EQ(next_record_number(65535, 9999999), 10065534u);
  EXPECT_EQ(next_record_number(4294967290u, 9999999), 4294967295u);
}

TEST(HeaderFields, BallotsByTheirStatusByte) {
  for (const char status :
       {' ', '-', '*', '+', '~', '`', '%', '^', '!', '#', '$', 'v', 'W'}) {
    auto d = with_count("");
    d[kAtStatus] = static_cast<std::uint8_t>(status);
    EXPECT_FALSE(is_ballot(d)) << status;
  }
  auto d = with_count("");
  d[kAtStatus] = 'V';
  EXPECT_TRUE(is_ballot(d));
}

// A path is split once, at its last separator; on Windows also at '\\' and
// after a drive, the root keeping its separator.
TEST(Paths, SplitPath) {
  const struct {
    const char* path;
    bool dos;
    const char* directory;
    const char* name;
  } cases[] = {
      {"MYBBS.QWK", false, "", "MYBBS.QWK"},
      {"mail/x/MYBBS.QWK", false, "mail/x", "MYBBS.QWK"},
      {"/MYBBS.QWK", false, "/", "MYBBS.QWK"},
      {"mail\\MYBBS.QWK", false, "", "mail\\MYBBS.QWK"},
      {"C:MYBBS.QWK", false, "", "C:MYBBS.QWK"},
      {"mail\\MYBBS.QWK", true, "mail", "MYBBS.QWK"},
      {"C:MYBBS.QWK", true, "C:", "MYBBS.QWK"},
      {"C:\\MYBBS.QWK", true, "C:\\", "MYBBS.QWK"},
      {"D:\\mail/x\\MYBBS.QWK", true, "D:\\mail/x", "MYBBS.QWK"},
      {"/MYBBS.QWK", true, "/", "MYBBS.QWK"},
      {"1:MYBBS.QWK", true, "", "1:MYBBS.QWK"},
      {"c:MYBBS.QWK", true, "c:", "MYBBS.QWK"},
      {"a:", true, "a:", ""},
      {"C:", true, "C:", ""},
      {"C:\\", true, "C:\\", ""},
      {"c:mail\\MYBBS.QWK", true, "c:mail", "MYBBS.QWK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.dos ? " (DOS)" : ""));
    const path_parts parts = split_path(c.path, c.dos);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
  }
}

}  // namespace
}  // namespace vorndal

namespace vorndal {
namespace {

// The progress lines' figures: whole percents rounded down, a count past
// its total taken as all of it, MiB where the size is not known.
TEST(Progress, Texts) {
  const struct {
    std::uint64_t done, total, messages;
    const char* text;
  } cases[] = {
      {0, 1000, 0, "P.QWK: 0% read, 0 messages indexed"},
      {999, 1000, 7, "P.QWK: 99% read, 7 messages indexed"},
      {1000, 1000, 12, "P.QWK: 100% read, 12 messages indexed"},
      {2000, 1000, 12, "P.QWK: 100% read, 12 messages indexed"},
      {std::uint64_t{5} << 40, std::uint64_t{10} << 40, 1,
       "P.QWK: 50% read, 1 message indexed"},
      {(std::uint64_t{3} << 20) - 1, 0, 4,
       "P.QWK: 2 MiB read, 4 messages indexed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text("P.QWK", c.done, c.total, c.messages), c.text);
  }
  EXPECT_EQ(writing_text("P.QWK", 1, 3), "P.QWK: writing the new packet, 33%");
  EXPECT_EQ(writing_text("P.QWK", 4, 3), "P.QWK: writing the new packet, 100%");
  EXPECT_EQ(writing_text("P.QWK", 4, 0), "P.QWK: writing the new packet, 0%");
}

}  // namespace
}  // namespace vorndal
