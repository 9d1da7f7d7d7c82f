// When a packet's own PERSONAL.NDX is trusted: from its records and what
// the scan found at the blocks they name, with no file.
#include "packet_personal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format.h"

namespace {

using namespace vorndal;

struct seen_message {
  std::uint32_t b;
  const char* to;
  bool to_user;
};

TEST(PacketPersonal, TrustedWhenHalfItsRecordsPointAtLetters) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> records;  // the blocks its records name
    std::vector<seen_message> scan;
    bool trusted;
  } cases[] = {
      {"letters by the user's names",
       {2, 3},
       {{2, "ANN", true}, {3, "ANN", true}},
       true},
      {"half of them", {2, 3}, {{2, "ANN", true}, {3, "BOB", false}}, true},
      {"fewer than half",
       {2, 3, 4},
       {{2, "ANN", true}, {3, "BOB", false}, {4, "CAROL", false}},
       false},
      // An alias system: the control file gives the alias, the records the
      // user's real name.
      {"one other name throughout",
       {2, 3, 5},
       {{2, "Tess Reader", false},
        {3, "TESS READER", false},
        {4, "ALL", false},
        {5, "Tess Reader", false}},
       true},
      // Names are one in any case, 'a' to 'z' all folded.
      {"one other name in two cases",
       {2, 3, 4},
       {{2, "LIZ ZARA", false}, {3, "Liz Zara", false}, {4, "BOB", false}},
       true},
      {"a message late: ALL and scattered names",
       {2, 3, 4},
       {{2, "ALL", false}, {3, "BOB", false}, {4, "CAROL", false}},
       false},
      {"ALL is no one's name",
       {2, 3},
       {{2, "ALL", false}, {3, "ALL", false}},
       false},
      {"a tie names no one",
       {2, 3, 4, 5},
       {{2, "BOB", false},
        {3, "BOB", false},
        {4, "CAROL", false},
        {5, "CAROL", false}},
       false},
      {"the most-named name with the user's letters",
       {2, 3, 4, 5},
       {{2, "BOB", false},
        {3, "BOB", false},
        {4, "CAROL", false},
        {5, "ANN", true}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> file;
    for (const std::uint32_t b : c.records) {
      const ndx_record r = make_record(b, 0);
      file.insert(file.end(), r.begin(), r.end());
    }
    packet_personal p;
    p.take_file(file);
    for (const seen_message& m : c.scan) {
      p.saw(m.b, 0, m.to_user, std::string(m.to) == "ALL", m.to);
    }
    EXPECT_EQ(p.trusted(), c.trusted);
  }
}

}  // namespace
