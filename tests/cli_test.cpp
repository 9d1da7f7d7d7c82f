// End-to-end tests: the real binary, run in a fresh directory, its exact
// console output, exit status and the bytes of every file it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::header;
using e2e::text_blocks;
using packet::opening_block;

// The eight-block packet: conference 0 (2 blocks), 7 (3 blocks), 0 (2 blocks).
bytes road() {
  return concat({opening_block(), header(0, 2), text_blocks(1), header(7, 3),
                 text_blocks(2), header(0, 2), text_blocks(1)});
}

const bytes kRoad000 = {0x00, 0x00, 0x00, 0x82, 0x00,
                        0x00, 0x00, 0x60, 0x83, 0x00};
const bytes kRoad007 = {0x00, 0x00, 0x00, 0x83, 0x07};
const std::string kCreatingPersonal = e2e::creating_personal();

using e2e::vorndal_record;

std::string three_digits(unsigned n) {
  char s[8];
  std::snprintf(s, sizeof s, "%03u", n);
  return s;
}

using Vorndal = e2e::fixture;

TEST_F(Vorndal, IndexesTheEightBlockPacket) {
  put("MESSAGES.DAT", road());
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + "\n");
  EXPECT_EQ(r.status, 0);
  expect_files(
      {{"MESSAGES.DAT", road()}, {"000.NDX", kRoad000}, {"007.NDX", kRoad007}});
}

// A plain run never appends to an index file that held records before it:
// that would list its messages twice. Such a file is left as it was; if it
// holds just what the run would have written it is right, else it is
// named, and its messages get no record in the personal index either; an
// empty one is appended to, a missing one made; one line at the end names
// every file a rebuild would change, and the status is 8, unless a
// failure's stands before it. A run that finds every file right says so.
TEST_F(Vorndal, PlainRunNeverDoublesAnIndex) {
  const bytes old = {0x00, 0x00, 0x00, 0x82, 0x00};
  packet::header to_me;
  to_me.to = "Ann Smith";
  to_me.conf = 42;
  const bytes content = concat({road(), packet::header_block(to_me)});
  const bytes r42 = {0x00, 0x00, 0x10, 0x84, 0x2A};  // block 9
  const bytes control =
      packet::control_dat("Ann Smith", {{0, "Main"}, {42, "Net"}});
  const auto left = e2e::left_alone;
  const struct {
    const char* what;
    std::map<std::string, bytes> there;
    std::string notices;                // the creation notices
    std::map<std::string, bytes> made;  // besides what was there
    std::string end;
    int status;
  } cases[] = {
      // Files that hold what the run would write are right: no line.
      {"a second run",
       {{"000.NDX", kRoad000},
        {"007.NDX", kRoad007},
        {"042.NDX", r42},
        {"PERSONAL.NDX", r42}},
       "",
       {},
       "\n" + e2e::nothing_written(),
       0},
      {"one wrong file among right ones",
       {{"000.NDX", kRoad000},
        {"007.NDX", old},
        {"042.NDX", r42},
        {"PERSONAL.NDX", r42}},
       "",
       {},
       "\n" + left({"007.NDX"}),
       8},
      // The letter's conference file is right: its personal record is
      // appended once that is known, at the end of the scan.
      {"a right conference file, its letter in a new PERSONAL.NDX",
       {{"042.NDX", r42}},
       creating(0) + creating(7) + kCreatingPersonal,
       {{"000.NDX", kRoad000}, {"007.NDX", kRoad007}, {"PERSONAL.NDX", r42}},
       "\n",
       0},
      {"a right PERSONAL.NDX",
       {{"PERSONAL.NDX", r42}},
       creating(0) + creating(7) + creating(42),
       {{"000.NDX", kRoad000}, {"007.NDX", kRoad007}, {"042.NDX", r42}},
       "\n",
       0},
      // 0.ndx is no name readers take for conference 0's file: 000.NDX is
      // made beside it.
      {"a producer's files with records",
       {{"0.ndx", old}, {"0042.NDX", old}},
       creating(0) + creating(7),
       {{"000.NDX", kRoad000}, {"007.NDX", kRoad007}},
       "\n" + left({"0.ndx", "0042.NDX", "PERSONAL.NDX"}),
       8},
      {"the personal index with records",
       {{"personal.ndx", old}},
       creating(0) + creating(7) + creating(42),
       {{"000.NDX", kRoad000}, {"007.NDX", kRoad007}, {"042.NDX", r42}},
       "\n" + left({"personal.ndx"}),
       8},
      {"a conference's file with records, its letter not in PERSONAL.NDX",
       {{"042.NDX", old}},
       creating(0) + creating(7),
       {{"000.NDX", kRoad000}, {"007.NDX", kRoad007}},
       "\n" + left({"042.NDX", "PERSONAL.NDX"}),
       8},
      {"empty files",
       {{"000.NDX", {}}, {"7.ndx", {}}, {"PERSONAL.NDX", {}}},
       creating(42),
       {{"000.NDX", kRoad000},
        {"7.ndx", kRoad007},
        {"042.NDX", r42},
        {"PERSONAL.NDX", r42}},
       "\n",
       0},
      {"a torn file beside one with records",
       {{"000.NDX", bytes(7, 1)}, {"007.NDX", old}},
       "\a\a000.NDX holds part of a record!\n" + creating(42) +
           kCreatingPersonal,
       {{"042.NDX", r42}, {"PERSONAL.NDX", r42}},
       "\n" + left({"007.NDX"}),
       102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (e2e::on_windows() && c.there.contains("personal.ndx")) {
      continue;  // the same as PERSONAL.NDX there
    }
    clear();
    put("MESSAGES.DAT", content);
    put("CONTROL.DAT", control);
    std::map<std::string, bytes> want = {{"MESSAGES.DAT", content},
                                         {"CONTROL.DAT", control}};
    for (const auto& [name, bytes_there] : c.there) {
      put(name, bytes_there);
      want[name] = bytes_there;
    }
    for (const auto& [name, made] : c.made) {
      want[name] = made;
    }
    const auto r = run();
    EXPECT_EQ(r.out, banner() + c.notices + c.end);
    EXPECT_EQ(r.status, c.status);
    expect_files(want);
  }
}

TEST_F(Vorndal, MissingMessageFile) {
  const auto r = run();
  EXPECT_EQ(r.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n");
  EXPECT_EQ(r.status, 2);
  expect_files({});
}

// A plain run over each packet, in a directory holding only its message file
// (and the index files a case puts there): the lines it prints, its status
// and every file it leaves.
TEST_F(Vorndal, PlainRunsOverOnePacket) {
  struct plain_case {
    const char* what;
    bytes content;
    std::vector<unsigned> created;       // the "Creating" lines, in order
    std::map<std::string, bytes> index;  // the index files left
    const char* message_file = "MESSAGES.DAT";
    std::map<std::string, bytes> there{};  // index files there before
  };
  const bytes fragment_with_colon = [] {
    bytes b = header(3, 1);
    b.resize(100);
    return b;
  }();
  // Reaches the ':' at 18, not the count or the conference.
  bytes tail = header(5, 1);
  tail.resize(19);

  bytes fake_opening = header(9, 5);
  bytes no_colon = header(1, 3);
  no_colon[18] = '.';
  bytes control = header(2, 2);
  control[0] = 0x1A;
  control[127] = 0x0D;
  bytes text = text_blocks(1);
  text[0] = 0x1A;
  text[1] = 0x0D;

  bytes blank_high = header(5, 1);
  blank_high[124] = 0x20;

  bytes lower_v = header(3, 1);
  lower_v[0] = 'v';

  const std::vector<plain_case> cases = {
      // Files too short to hold a header: nothing is indexed, and that is
      // success.
      {"an empty file", {}, {}, {}},
      {"the opening block alone", opening_block(), {}, {}},
      {"a fragment with a colon",
       concat({opening_block(), fragment_with_colon}),
       {},
       {}},
      // A trailing fragment is no header, even where the stale rest of the
      // previous block would make it look like one.
      {"a trailing fragment",
       concat({opening_block(), header(5, 1), tail}),
       {5},
       {{"005.NDX", {0x00, 0x00, 0x00, 0x82, 0x05}}}},
      // The opening block is skipped even if it looks like a header; a
      // header without ':' gets no record but its count still moves the
      // scan on; a count of 0 takes its one block; 0x0D and 0x1A are bytes
      // like any other. Headers at blocks 5 (count 0), 6 and 8.
      {"the header walk",
       concat({fake_opening, no_colon, text_blocks(2), header(2, 0), control,
               text, header(1, 1)}),
       {2, 1},
       {{"002.NDX",
         {0x00, 0x00, 0x20, 0x83, 0x02, 0x00, 0x00, 0x40, 0x83, 0x02}},
        {"001.NDX", {0x00, 0x00, 0x00, 0x84, 0x01}}}},
      // Conference numbers are the word at 123-124, a high byte of 0x20
      // included when there is no control file to say otherwise; the record
      // keeps the low byte, the file name the whole number.
      {"conference numbers",
       concat({opening_block(), header(200, 1), header(5, 1), header(1001, 1),
               blank_high, header(65535, 1), header(100, 1), header(42, 1)}),
       {200, 5, 1001, 8197, 65535, 100, 42},
       {{"200.NDX", {0x00, 0x00, 0x00, 0x82, 0xC8}},
        {"005.NDX", {0x00, 0x00, 0x40, 0x82, 0x05}},
        {"8197.NDX", {0x00, 0x00, 0x20, 0x83, 0x05}},
        {"1001.NDX", {0x00, 0x00, 0x00, 0x83, 0xE9}},
        {"65535.NDX", {0x00, 0x00, 0x40, 0x83, 0xFF}},
        {"100.NDX", {0x00, 0x00, 0x60, 0x83, 0x64}},
        {"042.NDX", {0x00, 0x00, 0x00, 0x84, 0x2A}}}},
      // Record numbers and counts past 16 bits: a 70,000-block message, then
      // a header at block 70,002 = 0x11172.
      {"a packet past 65,535 blocks",
       concat({opening_block(), header(1, 70000), text_blocks(69999),
               header(3, 1)}),
       {1, 3},
       {{"001.NDX", {0x00, 0x00, 0x00, 0x82, 0x01}},
        {"003.NDX", {0x00, 0xB9, 0x08, 0x91, 0x03}}}},
      // The largest count the field holds, pointing far past the end: the
      // scan ends there, quietly, having read what there was.
      {"a count past the end",
       concat(
           {opening_block(), header(1, 9999999), header(2, 1), text_blocks(3)}),
       {1},
       {{"001.NDX", {0x00, 0x00, 0x00, 0x82, 0x01}}}},
      // Unix unpackers leave lower-case names: those files are the ones
      // used, and a conference never gets a second file that differs only
      // in case.
      {"names in any case",
       road(),
       {0},
       {{"000.NDX", kRoad000}, {"007.ndx", kRoad007}},
       "messages.dat",
       {{"007.ndx", {}}}},
      // Ballots and polls ('V') get no record and no index file, but their
      // counts move the scan on: messages at blocks 2, 7 ('v') and 13 in
      // conference 3, 9 in conference 9; ballots at 3, 4 (3 blocks), 8 and
      // 11 (2 blocks); no file for conference 4, which has only a ballot.
      {"ballots",
       concat({opening_block(), header(3, 1), packet::ballot(3),
               packet::ballot(9, 3), lower_v, packet::ballot(4), header(9, 2),
               text_blocks(1), packet::ballot(3, 2), header(3, 1)}),
       {3, 9},
       {{"003.NDX",
         {0x00, 0x00, 0x00, 0x82, 0x03, 0x00, 0x00, 0x60, 0x83, 0x03, 0x00,
          0x00, 0x50, 0x84, 0x03}},
        {"009.NDX", {0x00, 0x00, 0x10, 0x84, 0x09}}}},
  };
  for (const plain_case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put(c.message_file, c.content);
    for (const auto& [name, content] : c.there) {
      put(name, content);
    }
    const auto r = run();
    std::string lines = banner();
    for (const unsigned conf : c.created) {
      lines += creating(conf);
    }
    // A file of no message says so, in place of a verdict on no index.
    EXPECT_EQ(r.out, lines + "\n" +
                         (c.index.empty()
                              ? std::string(c.message_file) +
                                    " holds no message: there is nothing to "
                                    "index.\n"
                              : ""));
    if (c.index.empty()) {
      for (const char* option : {"--check", "--fresh"}) {
        const auto other = run({.args = {option}});
        EXPECT_TRUE(other.out.ends_with(
            std::string(c.message_file) +
            " holds no message: there is nothing to index.\n"))
            << option << ":\n"
            << other.out;
        EXPECT_EQ(other.status, 0);
      }
    }
    EXPECT_EQ(r.status, 0);
    std::map<std::string, bytes> files = c.index;
    files[c.message_file] = c.content;
    expect_files(files);
  }
}

// A packet whose counts are short, as one BBS writes them, so that the walk
// lands on message text: a quoted header line, a number or digits under the
// count field, a ':' at byte 18. Every real header is indexed and no text
// is, by the plain run and by --fresh alike, and --check finds them right.
TEST_F(Vorndal, MessageTextIsNeverAHeader) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> headers;
  const bytes content = packet::short_counted(headers);
  std::map<std::string, bytes> want = {{"MESSAGES.DAT", content}};
  std::string lines = banner();
  for (const auto& [block, conf] : headers) {
    const std::string name =
        (conf < 10 ? "00" : "0") + std::to_string(conf) + ".NDX";
    if (!want.contains(name)) {
      lines += creating(conf);
    }
    packet::append(want[name], vorndal_record(conf, block));
  }
  ASSERT_EQ(want.size(), 4U);
  put("MESSAGES.DAT", content);
  const auto plain = run();
  EXPECT_EQ(plain.out, lines + "\n");
  EXPECT_EQ(plain.status, 0);
  expect_files(want);
  EXPECT_EQ(run({.args = {"--check"}}).status, 0);

  clear();
  put("MESSAGES.DAT", content);
  const auto fresh = run({.args = {"--fresh"}});
  EXPECT_EQ(fresh.status, 0);
  expect_files(want);
}

// Existing (empty) index files in several spellings at once: each is
// appended to, the first twin in byte order wins, and no new name is made;
// the other twin, which a rebuild removes, is named as left alone.
TEST_F(Vorndal, ExistingFilesInManyCases) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "names are case-insensitive on Windows: no twins there";
  }
  const bytes content = concat({opening_block(), header(7, 1), header(42, 1),
                                header(1001, 1), header(5, 1), header(7, 1)});
  const bytes old = {};
  put("messages.dat", content);
  put("007.ndx", old);
  put("007.Ndx", old);  // 'N' sorts before 'n': this twin is used
  put("042.nDX", old);
  put("1001.NDx", old);
  put("5.NDX", old);  // another producer's way to spell 005.NDX
  const auto r = run();
  EXPECT_EQ(r.out, banner() + "\n" + e2e::left_alone({"007.ndx"}));
  EXPECT_EQ(r.status, 8);
  expect_files({{"messages.dat", content},
                {"007.ndx", old},
                {"007.Ndx", concat({old,
                                    {0x00, 0x00, 0x00, 0x82, 0x07},
                                    {0x00, 0x00, 0x40, 0x83, 0x07}})},
                {"042.nDX", concat({old, {0x00, 0x00, 0x40, 0x82, 0x2A}})},
                {"1001.NDx", concat({old, {0x00, 0x00, 0x00, 0x83, 0xE9}})},
                {"5.NDX", concat({old, {0x00, 0x00, 0x20, 0x83, 0x05}})}});
}

// Two spellings of a name next to each other in byte order, in many
// conferences created in both orders: whatever order the directory lists
// them in, the same twin grows, and the other is named as left alone.
TEST_F(Vorndal, AdjacentSpellingsInManyConferences) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "names are case-insensitive on Windows: no twins there";
  }
  const bytes old = {};  // empty: a file with records is left alone
  bytes content = opening_block();
  std::map<std::string, bytes> want;
  std::vector<std::string> twins;
  for (std::uint16_t conf = 1; conf <= 24; ++conf) {
    packet::append(content, header(conf, 1));
    const auto record = vorndal_record(conf, conf + 1u);
    // This tool's own name and the next, or two others side by side.
    const std::string digits = three_digits(conf);
    const std::string first = digits + (conf % 2 == 0 ? ".NDX" : ".NDx");
    const std::string second = digits + (conf % 2 == 0 ? ".NDx" : ".NdX");
    for (const std::string& name : conf % 4 < 2 ? std::vector{first, second}
                                                : std::vector{second, first}) {
      put(name, old);
      want[name] = old;
    }
    want[first] = concat({old, record});
    twins.push_back(second);
  }
  put("messages.dat", content);
  want["messages.dat"] = content;
  const auto r = run();
  EXPECT_EQ(r.out, banner() + "\n" + e2e::left_alone(twins));
  EXPECT_EQ(r.status, 8);
  expect_files(want);
}

// A lower-case packet's companion files, listed before and after
// messages.dat, are never taken for it.
TEST_F(Vorndal, LowerCasePacketWithCompanions) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "names are case-insensitive on Windows";
  }
  const bytes theirs = {'k', 'e', 'e', 'p'};
  for (const char* name :
       {"control.dat", "door.id", "goodbye", "hello", "news", "blt-0.1",
        "voting.dat", "session.txt", "messages.dat.bak", "messages.da",
        "zz-messages.dat", "aa", "0", "~"}) {
    put(name, theirs);
  }
  put("messages.dat", road());
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "000.NDX")), e2e::hex(kRoad000));
}

// Other entries, names beyond ASCII among them, are passed over; a stopped
// run's temporary file goes.
TEST_F(Vorndal, OtherEntriesInTheDirectory) {
  put("MESSAGES.DAT", road());
  const bytes theirs = {'k', 'e', 'e', 'p'};
  e2e::write_file(dir.path() / std::filesystem::path(u8"Grüße.TXT"), theirs);
  put("7.NDX.bak", theirs);
  put("~vorndal-0007.tmp", theirs);
  put("~vorndal-007.tmp", theirs);  // a stopped run's: removed, not read
  put("NOTES.TXT", theirs);
  std::filesystem::create_directory(dir / "000.NDX.d");
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "000.NDX")), e2e::hex(kRoad000));
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "007.NDX")), e2e::hex(kRoad007));
  EXPECT_EQ(e2e::read_file(dir.path() / std::filesystem::path(u8"Grüße.TXT")),
            theirs);
  EXPECT_EQ(e2e::read_file(dir / "7.NDX.bak"), theirs);
  EXPECT_EQ(e2e::read_file(dir / "~vorndal-0007.tmp"), theirs);
  EXPECT_FALSE(std::filesystem::exists(dir / "~vorndal-007.tmp"));
}

// The bytes of a write as strace -xx shows them: "\x0a\x1b...".
std::string unhex(const std::string& quoted) {
  std::string text;
  for (std::size_t i = 0; i + 3 < quoted.size(); i += 4) {
    text += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
  }
  return text;
}

// On a terminal every console text goes out whole in one write of its own,
// so that no colour sequence reaches it in pieces, and the colours are reset
// at the end, for the prompt after the run; with NO_COLOR there is no colour
// to reset. Here a pseudo-terminal made by script(1), the writes read back
// from strace.
TEST_F(Vorndal, ConsoleTextsGoOutWholeOnATerminal) {
  if (e2e::on_windows() || !e2e::have_strace() ||
      std::system("script --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs a pseudo-terminal from script(1) and strace";
  }
  e2e::scratch_dir trace_dir;
  const auto trace = trace_dir / "trace";
  const auto writes_on_a_terminal = [&](const std::string& env) {
    clear();
    put("MESSAGES.DAT", road());
    std::string traced = env + " ";
    for (const std::string& word : e2e::under_strace()) {
      traced += word + " ";
    }
    traced +=
        "-xx -s 4096 -e trace=write -o " + trace.string() + " " + VORNDAL_BIN;
    const std::string command = "cd '" + dir.path().string() +
                                "' && unset NO_COLOR && script -qec '" +
                                traced + "' /dev/null >/dev/null </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> writes;
    std::ifstream f(trace);
    for (std::string line; std::getline(f, line);) {
      const std::string start = "write(1, \"";
      if (line.starts_with(start)) {
        writes.push_back(unhex(line.substr(
            start.size(), line.find('"', start.size()) - start.size())));
      }
    }
    return writes;
  };
  // The banner's six texts, two notices and the final line feed.
  EXPECT_EQ(
      writes_on_a_terminal("env"),
      std::vector<std::string>(
          {"\n\033[0;32m-------------------------------------------",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
           "\n\033[1;31mVORNDAL - \033[36mNDX Builder by Quillfen Software",
           "\n Version \033[32m8.2\033[36m\n",
           "\n '\033[44mDon't worry... We practice safe hex...\033[40m'",
           "\n\033[0;32m-------------------------------------------\n",
           "-------------------------------------------\n\n", creating(0),
           creating(7), "\n", "\033[0m"}));
  EXPECT_EQ(
      writes_on_a_terminal("env NO_COLOR=1"),
      std::vector<std::string>(
          {"\n-------------------------------------------",
           "\nVORNDAL - NDX Builder by Quillfen Software", "\n Version 8.2\n",
           "\n 'Don't worry... We practice safe hex...'",
           "\n-------------------------------------------\n",
           "-------------------------------------------\n\n",
           " *> Creating NDX file for Conference 0.\n",
           " *> Creating NDX file for Conference 7.\n", "\n"}));
}

// What a terminal shows at the end of output: a carriage return goes back
// to the line's start, and what follows writes over what was there; blanks
// at a line's end are nothing to see. (Colour sequences count as text here:
// they are the same in both outputs compared.)
std::string on_the_screen(const std::string& output) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char ch : output) {
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = ch;
      } else {
        line.push_back(ch);
      }
      ++column;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + (i + 1 < lines.size() ? "\n" : "");
  }
  return screen;
}

// A run that takes more than a second shows how far it is on standard error
// when that is a terminal, and erases it again: with the progress lines
// taken out, the screen holds exactly what a quick run shows. Off a
// terminal no progress is shown at all. Reads made slow by strace.
TEST_F(Vorndal, ProgressOnATerminalOnly) {
  if (e2e::on_windows() || !e2e::have_strace() ||
      std::system("script --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs a pseudo-terminal from script(1) and strace";
  }
  // About 13 reads of the message file, each made to take 150 ms.
  const bytes content = packet::random_messages(600, 10, 1);
  const auto quick = e2e::run_elsewhere({{"MESSAGES.DAT", content}});
  // The header blocks, from the index a quick run made.
  std::vector<std::uint64_t> headers;
  for (const auto& [name, file] : quick.files) {
    for (std::size_t at = 0; name.ends_with(".NDX") && at + 5 <= file.size();
         at += 5) {
      const std::uint32_t mantissa = 0x800000U | (file[at + 2] & 0x7FU) << 16 |
                                     std::uint32_t{file[at + 1]} << 8 |
                                     std::uint32_t{file[at]};
      headers.push_back(mantissa >> (24 - (file[at + 3] - 128)));
    }
  }
  std::sort(headers.begin(), headers.end());
  ASSERT_FALSE(headers.empty());
  const auto slow =
      e2e::inject_on("read:delay_exit=150000", {dir / "MESSAGES.DAT"});
  for (const std::string option : {"", "--fresh", "--check"}) {
    SCOPED_TRACE(option);
    clear();
    put("MESSAGES.DAT", content);
    e2e::scratch_dir screen_dir;
    const auto screen = screen_dir / "screen";
    std::string traced;
    for (const std::string& word : slow) {
      traced += word + " ";
    }
    traced += std::string(VORNDAL_BIN) + " " + option;
    const std::string command =
        "cd '" + dir.path().string() + "' && script -qec '" + traced +
        "' /dev/null >'" + screen.string() + "' </dev/null";
    ASSERT_EQ(std::system(command.c_str()), option == "--check" ? 256 : 0)
        << command;
    const bytes screen_bytes = e2e::read_file(screen);
    std::string shown(screen_bytes.begin(), screen_bytes.end());
    EXPECT_TRUE(std::regex_search(
        shown, std::regex("\rMESSAGES\\.DAT: [0-9]+% read, [0-9]+ messages "
                          "indexed")))
        << shown;
    // Each figure shown is where the scan stood at one of its progress
    // points, every 512 blocks past the opening one: the share of the file
    // read, and the messages indexed before the block just read.
    const std::regex figures("([0-9]+)% read, ([0-9]+) messages? indexed");
    for (auto m = std::sregex_iterator(shown.begin(), shown.end(), figures);
         m != std::sregex_iterator(); ++m) {
      const std::uint64_t percent = std::stoull((*m)[1]);
      const std::uint64_t messages = std::stoull((*m)[2]);
      bool seen = false;
      for (std::uint64_t read = 512; read * 128 <= content.size();
           read += 512) {
        const auto before = static_cast<std::uint64_t>(
            std::upper_bound(headers.begin(), headers.end(), read) -
            headers.begin());
        seen = seen || (percent == read * 128 * 100 / content.size() &&
                        messages == before);
      }
      EXPECT_TRUE(seen) << m->str() << " is no point the scan passed";
    }
    const std::string left = on_the_screen(shown);
    if (option.empty()) {
      EXPECT_EQ(left, quick.result.out + "\033[0m");
    } else {
      EXPECT_TRUE(left.starts_with(banner())) << left;
      EXPECT_EQ(left.find("MESSAGES"), std::string::npos) << left;
    }
  }
  clear();
  put("MESSAGES.DAT", content);
  const auto r = run({.wrapper = slow});
  EXPECT_EQ(r.out, quick.result.out);
  EXPECT_EQ(r.err, "");
}

// NO_COLOR (no-color.org), set and not empty, leaves every colour sequence
// out and changes nothing else; empty, it is as if unset.
TEST_F(Vorndal, NoColor) {
  put("MESSAGES.DAT", road());
  const std::string plain =
      "\n-------------------------------------------"
      "\nVORNDAL - NDX Builder by Quillfen Software"
      "\n Version 8.2\n"
      "\n 'Don't worry... We practice safe hex...'"
      "\n-------------------------------------------\n"
      "-------------------------------------------\n\n"
      " *> Creating NDX file for Conference 0.\n"
      " *> Creating NDX file for Conference 7.\n\n";
  auto r = run({.env = {{"NO_COLOR", "1"}}});
  EXPECT_EQ(r.out, plain);
  EXPECT_EQ(r.status, 0);
  expect_files(
      {{"MESSAGES.DAT", road()}, {"000.NDX", kRoad000}, {"007.NDX", kRoad007}});
  clear();
  put("MESSAGES.DAT", road());
  r = run({.env = {{"NO_COLOR", ""}}});
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + "\n");
}

// --help, the README and the manual page list the same exit statuses.
TEST_F(Vorndal, EveryDocumentListsTheSameStatusesAndFiles) {
  const auto text_of = [](const std::filesystem::path& path) {
    const bytes b = e2e::read_file(path);
    return std::string(b.begin(), b.end());
  };
  const auto numbers_after = [](const std::string& text,
                                const std::string& from,
                                const std::regex& line) {
    std::set<int> found;
    std::istringstream in(text.substr(text.find(from)));
    std::string previous;
    for (std::string l; std::getline(in, l); previous = l) {
      std::smatch m;
      // The manual page's ".TP" then ".B 8".
      if (std::regex_match(l, m, line) &&
          (line.mark_count() < 2 || previous == ".TP")) {
        found.insert(std::stoi(m[1]));
      }
    }
    return found;
  };
  const std::string help = run({.args = {"--help"}}).out;
  const auto in_help =
      numbers_after(help, "Exit status", std::regex(R"(\s+(\d+)  \S.*)"));
  const std::filesystem::path project = PROJECT_DIR;
  const auto in_readme =
      numbers_after(text_of(project / "README.md"), "## Exit status",
                    std::regex(R"(\| (\d+) \|.*)"));
  const auto in_manual =
      numbers_after(text_of(project / "docs" / "vorndal.1"), ".SH EXIT STATUS",
                    std::regex(R"(\.B (\d+)()\s*)"));
  EXPECT_GE(in_help.size(), 19u);
  EXPECT_EQ(in_help, in_readme);
  EXPECT_EQ(in_help, in_manual);

  // The files the tool makes beside the index, by the same names in all
  // three.
  const auto files_named = [](std::string text) {
    for (std::size_t at = 0;
         (at = text.find("\\-", at)) != std::string::npos;) {
      text.replace(at, 2, "-");  // the manual page's hyphens
    }
    std::set<std::string> names;
    const std::regex name(R"(~vorndal[-A-Za-z0-9.]*[A-Za-z])");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), name);
         m != std::sregex_iterator(); ++m) {
      names.insert(m->str());
    }
    return names;
  };
  const auto in_help_files = files_named(help);
  EXPECT_EQ(in_help_files,
            (std::set<std::string>{"~vorndal-NNN.tmp", "~vorndal-PERSONAL.tmp",
                                   "~vorndal-zip-MYBBS.QWK.tmp",
                                   "~vorndal-zip-MYBBS.QWK-XXXXXXXX.tmp",
                                   "~vorndal.lck",
                                   "~vorndal-zip-MYBBS.QWK.lck"}));
  // The README leaves the files to the docs it links.
  std::set<std::string> in_readme_files = files_named(
      text_of(project / "README.md") + text_of(project / "docs" / "guide.md") +
      text_of(project / "docs" / "building.md"));
  in_readme_files.erase("~vorndal-007.tmp");  // an example of NNN
  EXPECT_EQ(in_readme_files, in_help_files);
  EXPECT_EQ(files_named(text_of(project / "docs" / "vorndal.1")),
            in_help_files);
}

TEST_F(Vorndal, BundledSample) {
  const std::filesystem::path sample_dir = SAMPLE_DIR;
  const std::map<std::string, bytes> packet_files = {
      {"MESSAGES.DAT", packet::sample()},
      {"CONTROL.DAT", packet::sample_control()},
      {"TOREADER.EXT", packet::sample_toreader()}};
  for (const auto& [name, content] : packet_files) {
    EXPECT_TRUE(e2e::read_file(sample_dir / name) == content)
        << "sample/" << name << " is stale: rewrite it with mkpacket sample";
    put(name, content);
  }
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + creating(42) +
                       creating(1001) + kCreatingPersonal + "\n");
  EXPECT_EQ(r.status, 0);
  auto want = packet_files;
  want["000.NDX"] = {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00,
                     0x84, 0x00, 0x00, 0x00, 0x10, 0x85, 0x00};
  want["007.NDX"] = {0x00, 0x00, 0x00, 0x83, 0x07,
                     0x00, 0x00, 0x60, 0x84, 0x07};
  want["042.NDX"] = {0x00, 0x00, 0x40, 0x83, 0x2A};
  want["1001.NDX"] = {0x00, 0x00, 0x40, 0x84, 0xE9, 0x00, 0x00, 0x00,
                      0x85, 0xE9, 0x00, 0x00, 0x20, 0x85, 0xE9};
  want["PERSONAL.NDX"] = {0x00, 0x00, 0x10, 0x85, 0x00,
                          0x00, 0x00, 0x20, 0x85, 0xE9};
  expect_files(want);
}

}  // namespace
