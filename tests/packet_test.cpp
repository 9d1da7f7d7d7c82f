// End-to-end tests of the rest of the packet: the control file's user and
// conference list, the personal index, and index file names as other
// producers spell them.
#include "packet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "e2e.h"
#include "fixture.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::header;
using packet::opening_block;

const std::string kCreatingPersonal = e2e::creating_personal();

bytes to(const std::string& whom, std::uint16_t conf, char status = ' ') {
  packet::header h;
  h.to = whom;
  h.conf = conf;
  h.status = status;
  return packet::header_block(h);
}

// Messages to the user by name and by alias, in several conferences, some
// private ('*', '+'), among messages to others and a ballot to the user.
bytes letters() {
  return concat({opening_block(), to("ALL", 0), to("Ann Smith", 7, '*'),
                 to("NIGHT OWL", 1001), to("ann smith", 0, '+'),
                 to("Ann Smithers", 7), packet::ballot(7),
                 to("Ann Smith", 42)});
}

const bytes kPersonal = {0x00, 0x00, 0x40, 0x82, 0x07, 0x00, 0x00,
                         0x00, 0x83, 0xE9, 0x00, 0x00, 0x20, 0x83,
                         0x00, 0x00, 0x00, 0x00, 0x84, 0x2A};

bytes toreader(const std::string& alias) {
  const std::string text = "AREA 7 aX\r\nALIAS " + alias + "\r\n";
  return bytes(text.begin(), text.end());
}

// Every conference the letters are in, listed as producers list them.
const std::vector<std::pair<std::uint16_t, std::string>> kListed = {
    {0, "Main"}, {7, "Local"}, {42, "Net"}, {1001, "Far"}};

using Packet = e2e::fixture;

TEST_F(Packet, PersonalIndexOfTheUsersLetters) {
  put("MESSAGES.DAT", letters());
  put("CONTROL.DAT", packet::control_dat("Ann Smith", kListed));
  put("TOREADER.EXT", toreader("Night Owl"));
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + kCreatingPersonal +
                       creating(1001) + creating(42) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "PERSONAL.NDX")),
            e2e::hex(kPersonal));
  EXPECT_EQ(
      e2e::hex(e2e::read_file(dir / "007.NDX")),
      e2e::hex({0x00, 0x00, 0x40, 0x82, 0x07, 0x00, 0x00, 0x40, 0x83, 0x07}));
}

// No control file, or one that names nobody: no personal index. The alias
// counts only beside a control file. An existing personal index in any case
// is appended to.
TEST_F(Packet, WhenThereIsNoPersonalIndex) {
  const struct {
    const char* what;
    std::map<std::string, bytes> extra;
  } cases[] = {
      {"no control file", {}},
      {"an alias but no control file",
       {{"toreader.ext", toreader("Ann Smith")}}},
      {"no user on line 7", {{"CONTROL.DAT", packet::control_dat("", {})}}},
      {"letters to someone else",
       {{"CONTROL.DAT", packet::control_dat("Bob", {})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", letters());
    for (const auto& [name, content] : c.extra) {
      put(name, content);
    }
    const auto r = run();
    EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + creating(1001) +
                         creating(42) + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "PERSONAL.NDX"));
  }
  if (!e2e::on_windows()) {
    clear();
    const bytes old = {};
    put("messages.dat", letters());
    put("control.dat", packet::control_dat("Ann Smith", kListed));
    put("Toreader.Ext", toreader("Night Owl"));
    put("Personal.ndx", old);
    const auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::hex(e2e::read_file(dir / "Personal.ndx")),
              e2e::hex(concat({old, kPersonal})));
    EXPECT_FALSE(std::filesystem::exists(dir / "PERSONAL.NDX"));
  }
}

// Someone else's control file may hold anything: none of it can make the
// run fail, slow or large. What can be read of it is used.
TEST_F(Packet, HostileControlFiles) {
  auto text = [](const std::string& s) { return bytes(s.begin(), s.end()); };
  const std::string board = "B\nC\nP\nS\n0,B\nD\n";
  const std::string huge_line(100 * 1024, 'x');
  const struct {
    const char* what;
    bytes control;
    bool personal;  // no conference list: no letter a reader could show
  } cases[] = {
      {"a huge count", text(board + "Ann Smith\n\n0\n0\n4294967295\n7\nA\n"),
       true},
      {"lines of 100 KiB",
       text(huge_line + "\n" + board + "Ann Smith\n" + huge_line + "\n"),
       false},
      {"a name line of 100 KiB", text(board + huge_line + "\n"), false},
      {"numbers out of range",
       text(board +
            "Ann Smith\n\n0\n0\n3\n65536\nA\n-1\nB\n99999999999999\nC\n"),
       true},
      {"binary bytes",
       concat({text(board), text("Ann Smith\r\n"), bytes(4096, 0xFF),
               bytes(64, 0x00), text("\n\x1A\r\r\n")}),
       false},
      {"no line 7", text("B\nC\n"), false},
      {"empty", {}, false},
      // Lines as long as the line buffer and past it: cut, nothing more.
      {"a line 3 of 255",
       text("B\nC\n" + std::string(255, 'p') + "\nS\n0,B\nD\nAnn Smith\n"),
       false},
      {"a line 3 of 256",
       text("B\nC\n" + std::string(256, 'p') + "\nS\n0,B\nD\nAnn Smith\n"),
       false},
      {"a line 3 of 300",
       text("B\nC\n" + std::string(300, 'p') +
            "\nS\n0,B\nD\nAnn Smith\n\n0\n0\n0\n7\nA\nHELLO\nNEWS\n"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", letters());
    put("CONTROL.DAT", c.control);
    const auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::filesystem::exists(dir / "PERSONAL.NDX"), c.personal);
    EXPECT_TRUE(std::filesystem::exists(dir / "042.NDX"));
  }
}

// The alias is the first ALIAS line's that names one: "ALIAS" alone names
// nobody, and a later ALIAS line is not read. LF-only lines are lines.
TEST_F(Packet, AliasLines) {
  const struct {
    const char* what;
    std::string toreader;
    std::string to;  // the letter to the alias
    bool personal;
  } cases[] = {
      {"ALIAS alone, then one", "HELLO WORLD\nALIAS\nALIAS X\n", "X", true},
      {"two ALIAS lines, the first", "ALIAS Night Owl\nALIAS Other\n",
       "Night Owl", true},
      {"two ALIAS lines, not the second", "ALIAS Night Owl\nALIAS Other\n",
       "Other", false},
      {"no line end at all", "ALIAS Owl", "Owl", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", concat({opening_block(), to(c.to, 7)}));
    put("CONTROL.DAT", packet::control_dat("Ann Smith", kListed));
    put("TOREADER.EXT", bytes(c.toreader.begin(), c.toreader.end()));
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(std::filesystem::exists(dir / "PERSONAL.NDX"), c.personal);
  }
}

// A control file that is there but cannot be read is told of, with a status
// of its own, and the packet is indexed without it.
TEST_F(Packet, UnreadableControlFile) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "links need privileges on Windows";
  }
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"CONTROL.DAT",
       [](const auto& at) { std::filesystem::create_directory(at); }},
      {"control.dat",
       [](const auto& at) { std::filesystem::create_symlink("nowhere", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    put("MESSAGES.DAT", letters());
    c.make(dir / c.name);
    const auto r = run();
    EXPECT_EQ(r.out, banner() + "\a\a" + c.name + " cannot be read!\n" +
                         creating(0) + creating(7) + creating(1001) +
                         creating(42) + "\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_FALSE(std::filesystem::exists(dir / "PERSONAL.NDX"));
  }
  if (!e2e::have_strace()) {
    return;
  }
  // A read that fails, in either file: the second, after a last line that
  // has no line end, and the first. Neither file counts then.
  for (const char* name : {"CONTROL.DAT", "TOREADER.EXT"}) {
    for (const char* when : {"1", "2"}) {
      SCOPED_TRACE(std::string(name) + " read " + when);
      clear();
      put("MESSAGES.DAT", letters());
      // The list's last line is the file's, with no line end: the reader
      // must read on to find its end.
      const std::string control =
          "B\r\nC\r\nP\r\nS\r\n0,B\r\nD\r\nAnn "
          "Smith\r\n\r\n0\r\n0\r\n3\r\n7\r\nL\r\n42\r\nN\r\n1001\r\nF\r\n0\r\nM"
          "ain";
      put("CONTROL.DAT", bytes(control.begin(), control.end()));
      put("TOREADER.EXT", toreader("Night Owl"));
      const auto r =
          run({.wrapper = e2e::inject_on(
                   std::string("read:error=EIO:when=") + when, {dir / name})});
      EXPECT_NE(r.out.find(std::string("\a\a") + name + " cannot be read!\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.err,
                "vorndal: " + std::string(name) + ": Input/output error\n");
      EXPECT_EQ(r.status, 7);
      // Without the control file, no personal index; without the alias,
      // no letter to Night Owl in it.
      if (std::string(name) == "CONTROL.DAT") {
        EXPECT_FALSE(std::filesystem::exists(dir / "PERSONAL.NDX"));
      } else {
        EXPECT_EQ(e2e::read_file(dir / "PERSONAL.NDX").size(), 15u);
      }
    }
  }
}

// A high byte of 0x20 is conference 8192 to 8447's, unless the control file
// lists the low byte and not the word: then it is an old door's blank.
TEST_F(Packet, BlankHighByte) {
  bytes blank = header(8, 1);
  blank[124] = 0x20;  // 0x2008 = 8200
  const bytes content = concat({opening_block(), blank});
  const struct {
    const char* what;
    bool control;
    std::vector<std::pair<std::uint16_t, std::string>> listed;
    unsigned conf;
    const char* file;
  } cases[] = {
      {"listing the word",
       true,
       {{8, "Eight"}, {8200, "Net"}},
       8200,
       "8200.NDX"},
      {"listing the low byte", true, {{8, "Eight"}}, 8, "008.NDX"},
      // A name line is no number, even when it looks like one.
      {"a conference named by the word", true, {{8, "8200"}}, 8, "008.NDX"},
      {"listing neither", true, {{9, "Nine"}}, 8200, "8200.NDX"},
      {"no control file", false, {}, 8200, "8200.NDX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", content);
    if (c.control) {
      put("CONTROL.DAT", packet::control_dat("Ann", c.listed));
    }
    const auto r = run();
    EXPECT_EQ(r.out, banner() + creating(c.conf) + "\n");
    EXPECT_EQ(e2e::hex(e2e::read_file(dir / c.file)),
              e2e::hex({0x00, 0x00, 0x00, 0x82, 0x08}));
  }
}

// Some BBS packers never write a header's time, and mail doors leave both
// date and time blank for an article without a Date: line. Those headers are
// messages like any other, in their conference's file and the personal
// index; blocks that only look so are not, and their counts still move the
// scan on. A packet whose every header lacks its time is indexed exactly as
// the same packet with 00:00 in each.
TEST_F(Packet, HeadersWithoutATime) {
  const auto make = [](std::uint16_t conf, std::string date, std::string time,
                       std::uint32_t blocks, std::string whom = "ALL") {
    packet::header h;
    h.conf = conf;
    h.date = std::move(date);
    h.time = std::move(time);
    h.blocks = blocks;
    h.to = std::move(whom);
    return packet::header_block(h);
  };
  const std::string nul5(5, '\0');
  const std::string nul8(8, '\0');
  const bytes content = concat({
      opening_block(), make(0, "12-21-26", "23:30", 1),  // 2
      make(7, "12-21-26", "", 2, "Ann Smith"),           // 3, and its text
      e2e::text_blocks(1), make(0, "", "", 1),           // 5
      make(7, nul8, nul5, 1, "ANN SMITH"),               // 6
      make(1001, "01/02/27", "", 1),                     // 7
      make(7, "Hi there", "", 1, "Ann Smith"),   // 8: text, not a header
      make(7, "", "", 0, "Ann Smith"),           // 9: a count of 0
      make(0, "12-21-26", "22-45", 1),           // 10: no colon
      make(42, "12-21-26", "", 1, "Ann Smith"),  // 11
  });
  put("MESSAGES.DAT", content);
  const bytes control = packet::control_dat("Ann Smith", kListed);
  put("CONTROL.DAT", control);
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + kCreatingPersonal +
                       creating(1001) + creating(42) + "\n");
  EXPECT_EQ(r.status, 0);
  expect_files({
      {"MESSAGES.DAT", content},
      {"CONTROL.DAT", control},
      {"000.NDX", {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x20, 0x83, 0x00}},
      {"007.NDX", {0x00, 0x00, 0x40, 0x82, 0x07, 0x00, 0x00, 0x40, 0x83, 0x07}},
      {"1001.NDX", {0x00, 0x00, 0x60, 0x83, 0xE9}},
      {"042.NDX", {0x00, 0x00, 0x30, 0x84, 0x2A}},
      {"PERSONAL.NDX",
       {0x00, 0x00, 0x40, 0x82, 0x07, 0x00, 0x00, 0x40, 0x83, 0x07, 0x00, 0x00,
        0x30, 0x84, 0x2A}},
  });

  // A realistic packet with every time blank, and with 00:00 in each.
  bytes blank = packet::random_messages(400, 12, 5);
  packet::address_every(blank, 7, "Ann Smith");
  bytes midnight = blank;
  for (std::size_t at = packet::kBlock; at + packet::kBlock <= blank.size();) {
    std::fill_n(blank.begin() + static_cast<std::ptrdiff_t>(at) + 16, 5, ' ');
    std::copy_n("00:00", 5,
                midnight.begin() + static_cast<std::ptrdiff_t>(at) + 16);
    std::uint32_t count = 0;
    for (std::size_t i = 116; i <= 122; ++i) {
      const auto ch = blank[at + i];
      count = ch >= '0' && ch <= '9' ? count * 10 + (ch - '0') : count;
    }
    at += packet::kBlock * (count == 0 ? 1 : count);
  }
  std::map<std::string, std::map<std::string, bytes>> results;
  for (const auto& [name, messages] :
       {std::pair{"blank", blank}, std::pair{"00:00", midnight}}) {
    clear();
    put("MESSAGES.DAT", messages);
    put("CONTROL.DAT", control);
    EXPECT_EQ(run().status, 0) << name;
    auto files = e2e::files_in(dir.path());
    files.erase("MESSAGES.DAT");
    results[name] = files;
  }
  EXPECT_GT(results["blank"].size(), 10u);
  EXPECT_TRUE(results["blank"].contains("PERSONAL.NDX"));
  EXPECT_TRUE(results["blank"] == results["00:00"])
      << "blank:\n"
      << e2e::hex(results["blank"]) << "00:00:\n"
      << e2e::hex(results["00:00"]);
}

// Other producers' spellings of a name are that conference's file: filled
// while empty, and no new name made beside them. Of twins, the name this
// tool makes wins, else the first in byte order. Conference 0's file is
// 000.NDX alone, as readers take it: beside another name that reads as 0
// (0.NDX, 0000.NDX) one is made, and the other is named.
TEST_F(Packet, OtherProducersSpellings) {
  const bytes old = {};
  const bytes content = concat({opening_block(), header(7, 1), header(0, 1)});
  const bytes r7 = {0x00, 0x00, 0x00, 0x82, 0x07};
  const bytes r0 = {0x00, 0x00, 0x40, 0x82, 0x00};
  const bool twins = !e2e::on_windows();
  const struct {
    std::vector<std::string> present;
    std::string appended;
  } cases[] = {
      {{"0007.ndx", "0.NDX"}, "0007.ndx"},
      {{"7.NDX", "0000.NDX"}, "7.NDX"},
      {{"7.NDX", "0007.ndx", "0.NDX"}, "0007.ndx"},  // '0' sorts before '7'
      {{"7.NDX", "007.NDX", "00.NDX"}, "007.NDX"},   // this tool's own name
      {{"00000007.NDX", "0000.ndx"}, "00000007.NDX"},
  };
  for (const auto& c : cases) {
    if (!twins && c.present.size() > 2) {
      continue;
    }
    SCOPED_TRACE(c.appended);
    clear();
    put("MESSAGES.DAT", content);
    std::map<std::string, bytes> want = {{"MESSAGES.DAT", content}};
    for (const std::string& name : c.present) {
      put(name, old);
      want[name] = old;
    }
    want[c.appended] = concat({old, r7});
    want["000.NDX"] = r0;
    // The name that reads as 0, and conference 7's other twin, which a
    // rebuild removes, are named, by conference.
    const std::string zero = c.present.back();
    std::vector<std::string> named = {zero};
    for (const std::string& name : c.present) {
      if (name != c.appended && name != zero) {
        named.push_back(name);
      }
    }
    const auto r = run();
    EXPECT_EQ(r.out, banner() + creating(0) + "\n" + e2e::left_alone(named));
    EXPECT_EQ(r.status, 8);
    expect_files(want);
  }
}

}  // namespace

namespace {

using e2e::bytes;

// A control file as some producers write it: a conference line left blank
// (which readers read as conference 0), and mail to the user in a
// conference it does not list (8). A reader matches every personal record
// to a listed conference and crashes on one it cannot: such letters stay
// out of the personal index in every mode, and one line says how many;
// their conference files are made as any.
TEST_F(Packet, LettersInConferencesTheControlFileDoesNotList) {
  const std::string listing =
      "MYSTIC\r\nTown\r\n555\r\nSysop\r\n0,MYSTIC\r\n12-22-2026,23:30:00\r\n"
      "Ann Smith\r\n\r\n0\r\n0\r\n1\r\n\r\nMain\r\n7\r\nLocal\r\n";
  const bytes control(listing.begin(), listing.end());
  const bytes content =
      concat({opening_block(), to("Ann Smith", 0), to("Ann Smith", 8),
              to("Ann Smith", 7), to("Ann Smith", 8)});
  const bytes personal = {0x00, 0x00, 0x00, 0x82, 0x00,   // block 2, conf 0
                          0x00, 0x00, 0x00, 0x83, 0x07};  // block 4, conf 7
  const std::string left_out =
      "PERSONAL.NDX leaves out 2 letters to the user in conferences "
      "CONTROL.DAT does not list: readers cannot show them.\n";
  for (const std::string option : {"", "--fresh"}) {
    SCOPED_TRACE(option.empty() ? "plain" : option);
    clear();
    put("MESSAGES.DAT", content);
    put("CONTROL.DAT", control);
    const auto r = option.empty() ? run() : run({.args = {option}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(banner().size(), left_out.size()), left_out)
        << r.out;
    EXPECT_EQ(e2e::hex(e2e::read_file(dir / "PERSONAL.NDX")),
              e2e::hex(personal));
    EXPECT_TRUE(std::filesystem::exists(dir / "008.NDX"));
    const auto check = run({.args = {"--check"}});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(check.out.starts_with(banner() + left_out)) << check.out;
  }
}

}  // namespace

namespace {

// A producer that names its files with four digits: 0001.NDX is conference
// 1's file to both readers, but 0000.NDX is no name they take for
// conference 0's (one then shows it empty, the other drops the whole
// index). Every mode says so; a rebuild makes 000.NDX and removes it.
TEST_F(Packet, FourDigitNamesAndConferenceZero) {
  const bytes content = concat({opening_block(), header(0, 1), header(1, 1)});
  const bytes r0 = {0x00, 0x00, 0x00, 0x82, 0x00};
  const bytes r1 = {0x00, 0x00, 0x40, 0x82, 0x01};
  const auto lay = [&] {
    clear();
    put("MESSAGES.DAT", content);
    put("0000.NDX", r0);
    put("0001.NDX", r1);
  };
  lay();
  auto r = run({.args = {"--check"}});
  EXPECT_EQ(r.out, banner() +
                       "0000.NDX: readers take only 000.NDX for conference 0; "
                       "a rebuild removes it\n"
                       "000.NDX: missing; a rebuild makes it with 1 record\n" +
                       e2e::check_differs(2));
  EXPECT_EQ(r.status, 1);

  r = run();
  EXPECT_EQ(r.out,
            banner() + creating(0) + "\n" + e2e::left_alone({"0000.NDX"}));
  EXPECT_EQ(r.status, 8);
  expect_files({{"MESSAGES.DAT", content},
                {"0000.NDX", r0},
                {"000.NDX", r0},
                {"0001.NDX", r1}});

  lay();
  r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.status, 0) << r.out;
  expect_files({{"MESSAGES.DAT", content}, {"000.NDX", r0}, {"0001.NDX", r1}});
  EXPECT_EQ(run({.args = {"--check"}}).status, 0);
}

}  // namespace

namespace {

// Beside index files all in lower case, as Unix unpackers leave them, a new
// personal index is in lower case too, and told by that name.
TEST_F(Packet, ANewPersonalIndexInThePacketsLetterCase) {
  const bytes content = concat({opening_block(), to("Ann Smith", 7)});
  const bytes r7 = {0x00, 0x00, 0x00, 0x82, 0x07};
  put("MESSAGES.DAT", content);
  put("control.dat", packet::control_dat("Ann Smith", kListed));
  put("007.ndx", r7);
  const auto r = run();
  EXPECT_EQ(r.out, banner() +
                       " \033[1;31m*\033[32m> \033[33mCreating personal.ndx.\n"
                       "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::read_file(dir / "personal.ndx"), r7);
  EXPECT_EQ(run({.args = {"--check"}}).status, 0);
}

}  // namespace
