// The plan a rebuild carries out, from a packet's names and the rebuild's
// slots alone: no file is read or written.
#include "plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ndx_names.h"
#include "packet_listing.h"

namespace {

using namespace vorndal;

// The default kind lets a table row give a bare name, so {"000.NDX"} is a regular file and only
// the odd kinds need spelling out.
struct entry {
  std::string name;
  entry_kind kind = entry_kind::regular;
};

constexpr entry_kind kDir = entry_kind::directory;
// A link has no kind of its own here: it reaches the listing as other, so its row below holds for
// whatever else is given that kind.
constexpr entry_kind kLink = entry_kind::other;

// The plan in a line: each slot's action and name, then what goes.
std::string described(const index_plan& plan) {
  std::string text;
  for (const slot_plan& s : plan.slots) {
    // Indexed by the action's numeric value, so the order must match the enumerators. Reordering
    // them would mislabel every plan, and a fifth action would read past the end.
    static constexpr const char* kActions[] = {"right", "rewrite", "make",
                                               "blocked"};
    text += std::string(kActions[static_cast<int>(s.action)]) + " " + s.name() +
            "; ";
  }
  // Written even when nothing goes, so an empty plan reads "removed:". Each name then brings its
  // own leading space and the text never ends in one.
  text += "removed:";
  for (const index_file* f : plan.removed) {
    text += " " + f->name;
  }
  return text;
}

// Of two spellings there of a conference's file, its own file is the one
// under the name this tool makes, else the first in byte order: every run
// takes the same twin.
TEST(Listing, TheOwnFileOfTwins) {
  // Byte order decides where neither name is the one this tool makes. For conference 7, "0007.ndx"
  // beats "7.NDX" since '0' sorts before '7', and "007.NDx" beats "007.nDX" since capitals sort
  // before small letters.
  const struct {
    std::uint16_t conf;
    std::string a, b, own;
  } cases[] = {
      {7, "007.ndx", "007.NDX", "007.NDX"},
      {7, "007.NDx", "007.NDX", "007.NDX"},
      {7, "007.NDx", "007.nDX", "007.NDx"},
      {7, "7.NDX", "0007.ndx", "0007.ndx"},
      {7, "7.NDX", "007.ndx", "007.ndx"},
      {0, "000.ndx", "000.NDX", "000.NDX"},
      {1001, "01001.NDX", "1001.ndx", "01001.NDX"},
  };
  for (const auto& c : cases) {
    // Both orders of arrival must give the same answer, as a directory may list its names in any
    // order.
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(c.a + " " + c.b + (swapped ? ", taken the other way" : ""));
      packet_listing there(false, false);
      there.take(swapped ? c.b : c.a, entry_kind::regular);
      there.take(swapped ? c.a : c.b, entry_kind::regular);
      // Comes after the last name is taken and before the listing is asked anything, in each test
      // here.
      there.done();
      const index_file* own = there.own_file(c.conf);
      // Stops the test here, as the next line reads through the pointer.
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->name, c.own);
    }
  }
}

TEST(Plan, FromTheListingAndTheRebuildsSlots) {
  const struct {
    const char* what;
    std::vector<entry> there;
    // Conference numbers, or kPersonalSlot for the personal index.
    std::vector<ndx_slot> rebuild;
    // Spelled as in the listing: "007.ndx" here would not match an own file called "007.NDX".
    std::set<std::string> wrong;  // own files whose records differ
    const char* plan;
    // False only where every slot is right and nothing is removed. A blocked slot counts as a
    // change, though its file cannot be put in place.
    bool changes;
  } cases[] = {
      {"everything right",
       {{"000.NDX"}, {"007.NDX"}, {"PERSONAL.NDX"}},
       {0, 7, kPersonalSlot},
       {},
       "right 000.NDX; right 007.NDX; right PERSONAL.NDX; removed:",
       false},
      {"a file missing",
       {{"000.NDX"}},
       {0, 7},
       {},
       "right 000.NDX; make 007.NDX; removed:",
       true},
      {"a wrong file keeps its name",
       {{"007.ndx"}},
       {7},
       {"007.ndx"},
       "rewrite 007.ndx; removed:",
       true},
      {"twins: this tool's name is the own file",
       {{"0007.ndx"}, {"007.NDX"}, {"7.NDX"}},
       {7},
       {},
       "right 007.NDX; removed: 0007.ndx 7.NDX",
       true},
      {"twins: else the first in byte order",
       {{"7.ndx"}, {"0007.NDX"}},
       {7},
       {},
       "right 0007.NDX; removed: 7.ndx",
       true},
      {"personal index twins",
       {{"personal.ndx"}, {"PERSONAL.NDX"}},
       {kPersonalSlot},
       {},
       "right PERSONAL.NDX; removed: personal.ndx",
       true},
      {"a stale file",
       {{"000.NDX"}, {"009.NDX"}},
       {0},
       {},
       "right 000.NDX; removed: 009.NDX",
       true},
      {"a name that is no conference's",
       {{"0-1.NDX"}, {"65536.ndx"}},
       {},
       {},
       "removed: 0-1.NDX 65536.ndx",
       true},
      {"a directory under the final name",
       {{"007.NDX", kDir}},
       {7},
       {},
       "blocked 007.NDX; removed:",
       true},
      {"a directory beside an own file",
       {{"007.NDX", kDir}, {"7.NDX"}},
       {7},
       {"7.NDX"},
       "rewrite 7.NDX; removed:",
       true},
      {"a directory is never removed",
       {{"009.NDX", kDir}, {"X.NDX", kDir}, {"7.ndx", kDir}},
       {},
       {},
       "removed:",
       false},
      {"a link is an own file, written over",
       {{"007.NDX", kLink}},
       {7},
       {"007.NDX"},
       "rewrite 007.NDX; removed:",
       true},
      {"other names are no index files",
       {{"007.NDX.bak"}, {"~vorndal-007.tmp"}, {"news/007.NDX"}, {"NDX"}},
       {7},
       {},
       "make 007.NDX; removed:",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    packet_listing there(false, false);
    for (const entry& e : c.there) {
      there.take(e.name, e.kind);
    }
    there.done();
    std::vector<rebuilt_file> rebuild;
    for (const ndx_slot slot : c.rebuild) {
      // The records stay empty, as the comparison below goes by the own file's name and never
      // looks at them.
      rebuild.push_back({slot, {}});
    }
    const index_plan plan = plan_index(
        there, rebuild,
        [&](const index_file& own, const rebuilt_file&) {
          // Left as constructed, a comparison means no difference, so the slot comes out "right";
          // differs turns it into "rewrite".
          file_comparison found;
          if (c.wrong.contains(own.name)) {
            found.r = file_comparison::result::differs;
          }
          return found;
        },
        [&](ndx_slot slot) { return there.final_is_directory(slot); });
    EXPECT_EQ(described(plan), c.plan);
    EXPECT_EQ(plan.changes(), c.changes);
  }
}

// Where names are one in any case, a directory "007.ndx" is in the way of
// a new "007.NDX".
TEST(Plan, ADirectoryInAnyCaseWhereNamesAreOne) {
  // The flag goes to the listing as its first argument. The directory's name and the new file's
  // differ only in case, so the slot is blocked with true and made with false.
  for (const bool any_case : {false, true}) {
    packet_listing there(any_case, false);
    there.take("007.ndx", kDir);
    there.done();
    const std::vector<rebuilt_file> rebuild = {{7, {}}};
    const index_plan plan = plan_index(
        there, rebuild,
        [](const index_file&, const rebuilt_file&) {
          // Cannot sway the result: a directory is no own file, so slot 7 has nothing to compare
          // and ends as "make" or "blocked".
          return file_comparison{};
        },
        [&](ndx_slot slot) { return there.final_is_directory(slot); });
    EXPECT_EQ(described(plan), any_case ? "blocked 007.NDX; removed:"
                                        : "make 007.NDX; removed:");
  }
}

}  // namespace
