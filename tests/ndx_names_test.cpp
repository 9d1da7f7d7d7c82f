// The index files' names: how a conference's file is spelled, which entry
// is which slot's, the names this tool gives, and which spelling of a
// packet file a run takes.
#include "ndx_names.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>

namespace vorndal {
namespace {

using namespace std::string_literals;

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

// Every spelling of a conference's number, 1 to 8 digits with leading
// zeros and the letters in any case, names its file; spell() gives it back.
TEST(Names, SpellingsAndTheirEntries) {
  const struct {
    std::string entry;
    std::uint16_t conf;
    unsigned digits;
    unsigned lower;  // N, D, X: 4, 2, 1
  } cases[] = {
      {"007.NDX", 7, 3, 0},       {"007.NDx", 7, 3, 1},
      {"007.nDX", 7, 3, 4},       {"007.ndx", 7, 3, 7},
      {"000.NdX", 0, 3, 2},       {"1001.Ndx", 1001, 4, 3},
      {"65535.nDx", 65535, 5, 5}, {"255.NDX", 255, 3, 0},
      {"7.NDX", 7, 1, 0},         {"07.NDX", 7, 2, 0},
      {"0007.ndx", 7, 4, 7},      {"00000007.Ndx", 7, 8, 3},
      {"01001.NDX", 1001, 5, 0},  {"0.NDX", 0, 1, 0},
      {"0000.NDX", 0, 4, 0},      {"00065535.NDX", 65535, 8, 0},
  };
  for (const auto& c : cases) {
    const auto entry = parse_index_name(c.entry);
    ASSERT_TRUE(entry) << c.entry;
    EXPECT_EQ(entry->conf, c.conf) << c.entry;
    EXPECT_EQ(entry->spelling, ((c.digits - 1) << 3) | c.lower) << c.entry;
    EXPECT_EQ(spell(c.conf, entry->spelling).data(), c.entry);
  }
  for (const std::string not_index :
       {"65536.NDX", "000000007.NDX", "007.NDX~", "007.NDXX", "007.ND",
        "007NDX", "+07.NDX", "-07.NDX", " 07.NDX", "007.MDX", "MESSAGES.DAT",
        "", ".NDX", "99999999999.NDX", "PERSONAL.NDX", "7a.NDX",
        "~vorndal-007.tmp"}) {
    EXPECT_FALSE(parse_index_name(not_index)) << not_index;
  }
}

// Every spelling of a conference's name, each once, the name this tool
// gives first: the one a listing-less run tests first.
TEST(Names, EverySpelling) {
  std::array<ndx_spelling, 64> all{};
  ASSERT_EQ(all_spellings(7, all), 64u);
  EXPECT_EQ(std::string(spell(7, all[0]).data()), "007.NDX");
  std::set<std::string> names;
  for (const ndx_spelling s : all) {
    const std::string name = spell(7, s).data();
    EXPECT_EQ(parse_index_name(name)->conf, 7) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 64u);
  EXPECT_TRUE(names.contains("7.ndx") && names.contains("00000007.NdX"));
  EXPECT_EQ(all_spellings(1001, all), 40u);
  EXPECT_EQ(std::string(spell(1001, all[0]).data()), "1001.NDX");
  EXPECT_EQ(all_spellings(65535, all), 32u);
}

TEST(Names, TemporaryFilesOfARebuild) {
  const struct {
    ndx_slot slot;
    std::string temp, final;
  } cases[] = {
      {0, "~vorndal-000.tmp", "000.NDX"},
      {7, "~vorndal-007.tmp", "007.NDX"},
      {1001, "~vorndal-1001.tmp", "1001.NDX"},
      {65535, "~vorndal-65535.tmp", "65535.NDX"},
      {kPersonalSlot, "~vorndal-PERSONAL.tmp", "PERSONAL.NDX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temp_name(c.slot).data(), c.temp);
    EXPECT_EQ(final_name(c.slot).data(), c.final);
    EXPECT_EQ(parse_temp_name(c.temp), c.slot) << c.temp;
    EXPECT_FALSE(parse_index_name(c.temp)) << c.temp;
  }
  // Only the names a rebuild makes: never anybody else's file.
  for (const std::string other :
       {"~vorndal-7.tmp", "~vorndal-0007.tmp", "~vorndal-007.TMP",
        "~VORNDAL-007.tmp", "~vorndal-personal.tmp", "~vorndal-.tmp",
        "vorndal-007.tmp", "~vorndal-007.tmp.bak", "~vorndal-65536.tmp",
        "~vorndal-007a.tmp", "~vorndal-007.tmp.tmp", "~vorndal-PERSONALX.tmp",
        "~vorndal-PERSONAL.tmpx", "~vorndal-007.tmpx"}) {
    EXPECT_FALSE(parse_temp_name(other)) << other;
  }
}

// Of several names for one of the packet's files, the upper-case one, else
// the first in byte order; names of other files never.
TEST(Names, WhichSpellingComesFirst) {
  const struct {
    const char* so_far;
    const char* name;
    bool first;
  } cases[] = {
      {"", "messages.dat", true},
      {"messages.dat", "MESSAGES.DAT", true},
      {"MESSAGES.DAT", "Messages.dat", false},
      {"messages.dat", "Messages.dat", true},
      {"Messages.dat", "messages.dat", false},
      {"", "MESSAGES.DA", false},
      {"", "MESSAGES.DAT.bak", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.so_far) + " / " + c.name);
    EXPECT_EQ(comes_first(c.so_far, c.name, "MESSAGES.DAT"), c.first);
  }
  EXPECT_EQ(index_slot_of("7.ndx"), std::optional<ndx_slot>(7));
  EXPECT_EQ(index_slot_of("Personal.Ndx"),
            std::optional<ndx_slot>(kPersonalSlot));
  EXPECT_EQ(index_slot_of("PERSONAL.NDX.bak"), std::nullopt);
}

}  // namespace
}  // namespace vorndal
