// End-to-end tests of the command line: asking for help or the version, or
// giving an argument that is not understood, touches no file; --fresh
// rebuilds every index file from scratch, or replaces nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::files_t;
using e2e::header;
using packet::opening_block;

const std::string kNothingReplaced = e2e::nothing_replaced();
const std::string kNothingWritten = e2e::nothing_written();

// Conferences 0, 7, 42 and 0, the second and last to the packet's user.
bytes packet_with_personal() {
  packet::header to_me;
  to_me.to = "ANN SMITH";
  to_me.conf = 7;
  packet::header to_me_too = to_me;
  to_me_too.conf = 0;
  return concat({opening_block(), header(0, 1), packet::header_block(to_me),
                 header(42, 1), packet::header_block(to_me_too)});
}

// Lists every conference the tests' packets have letters in, as producers'
// lists do.
bytes control() {
  return packet::control_dat("Ann Smith", {{0, "Main"},
                                           {1, "One"},
                                           {2, "Two"},
                                           {3, "Three"},
                                           {4, "Four"},
                                           {7, "Local"},
                                           {42, "Net"}});
}

std::string first_line(const std::string& out) {
  return out.substr(0, out.find('\n'));
}

using CommandLine = e2e::fixture;

// Nothing but a run without arguments, or --fresh, reads or writes a file.
TEST_F(CommandLine, ArgumentsThatTouchNothing) {
  const std::string unexpected = "vorndal: unexpected argument \"";
  const std::string pointer = "\" (vorndal --help shows the usage)";
  const std::string usage_line =
      "Usage: vorndal [--fresh | --check] [--] [PATH...]";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  } cases[] = {
      {{"--help"}, 0, usage_line},
      {{"-h"}, 0, usage_line},
      {{"-V"}, 0, "vorndal 8.2"},
      {{"--version"}, 0, "vorndal 8.2"},
      {{"-x"}, 64, unexpected + "-x" + pointer},
      {{"--Fresh"}, 64, unexpected + "--Fresh" + pointer},
      {{"--fresh", "--check"},
       64,
       "vorndal: --fresh and --check cannot go together (vorndal --help "
       "shows the usage)"},
      {{"--check", "-V"},
       64,
       "vorndal: --check and -V cannot go together (vorndal --help shows "
       "the usage)"},
      {{"--help", "--help"},
       64,
       "vorndal: --help is given twice (vorndal --help shows the usage)"},
      {{"--fresh", "--fresh"},
       64,
       "vorndal: --fresh is given twice (vorndal --help shows the usage)"},
      {{"-V", "--version"},
       64,
       "vorndal: -V and --version are one option, given twice (vorndal "
       "--help shows the usage)"},
      {{"--help", "."}, 64, unexpected + "." + pointer},
  };
  put("MESSAGES.DAT", packet_with_personal());
  put("CONTROL.DAT", control());
  run();
  const files_t before = e2e::files_in(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const auto r = run({.args = c.args});
    EXPECT_EQ(r.status, c.status);
    // A usage error goes to standard error, so that it is seen even when
    // the output is sent elsewhere.
    EXPECT_EQ(first_line(c.status == 64 ? r.err : r.out), c.first_line);
    EXPECT_EQ(c.status == 64 ? r.out : r.err, "");
    expect_files(before);
  }
  EXPECT_EQ(run({.args = {"--version"}}).out, "vorndal 8.2\n");
  // After "--" every argument is a path, even one that looks like an option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-x"}, {"--check", "--", "-x"}}) {
    const auto r = run({.args = args});
    EXPECT_EQ(r.out, banner() + "\a\a-x cannot be opened!\n");
    EXPECT_EQ(r.status, 2);
    expect_files(before);
  }
  EXPECT_EQ(run({.args = {"--", "."}}).status, 0);
  const auto usage = run({.args = {"-x"}}).err;
  EXPECT_EQ(usage.find('\n'), usage.size() - 1) << "one line only: " << usage;
}

using Fresh = e2e::fixture;
using FreshTraced = e2e::with_strace<Fresh>;

// What a plain run makes in a directory holding no index file.
struct clean_run {
  std::string out;
  files_t files;
};

clean_run clean(const files_t& packet_files) {
  auto [r, files] = e2e::run_elsewhere(packet_files);
  EXPECT_EQ(r.status, 0) << r.out;
  return {r.out, files};
}

// Wrong, torn and stale index files, lower-case twins, a stale personal
// index and a stopped rebuild's leftover all give way to exactly a clean
// run's files; right files are left as they are, and only what is written
// or removed is told; other files are not touched. A second --fresh run
// finds nothing to do and says so.
TEST_F(Fresh, GivesExactlyACleanRunsFiles) {
  const files_t packet_files = {{"MESSAGES.DAT", packet_with_personal()},
                                {"CONTROL.DAT", control()}};
  const clean_run expected = clean(packet_files);
  ASSERT_TRUE(expected.files.contains("PERSONAL.NDX"))
      << e2e::hex(expected.files);
  for (const auto& [name, content] : packet_files) {
    put(name, content);
  }
  run();
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  put("000.NDX", old);                    // wrong
  const bool twins = !e2e::on_windows();  // case-insensitive names there
  if (twins) {
    put("007.ndx", old);
    put("0000.Ndx", old);
    put("personal.ndx", old);
  }
  put("042.NDX", {0x00, 0x00, 0x00});  // torn
  put("99.NDX", old);                  // a conference the packet lacks
  put("~vorndal-005.tmp", old);        // a leftover of a stopped rebuild
  put("~vorndal-PERSONAL.tmp", old);
  put("NOTES.TXT", old);
  put("007.NDX.bak", old);
  files_t want = expected.files;
  want["NOTES.TXT"] = old;
  want["007.NDX.bak"] = old;
  // The wrong and the torn file are rewritten, the right ones left as they
  // are, the twins and the stale file removed, each with its line.
  std::string removals;
  for (const char* name : {"0000.Ndx", "007.ndx", "99.NDX", "personal.ndx"}) {
    if (twins || std::string_view(name) == "99.NDX") {
      removals += e2e::removing(name);
    }
  }
  auto r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.out, banner() + e2e::replacing("000.NDX") +
                       e2e::replacing("042.NDX") + removals + "\n");
  EXPECT_EQ(r.status, 0);
  expect_files(want);
  // The next rebuild finds everything right and writes nothing.
  r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.out, banner() + "\n" + kNothingWritten);
  EXPECT_EQ(r.status, 0);
  expect_files(want);
}

// Whatever fails during the scan, every old index file stays as it was, no
// temporary file is left, and one more line says that nothing was replaced.
TEST_F(FreshTraced, AFailedScanReplacesNothing) {
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  const struct {
    std::string fault;
    std::string path;
    std::string line;
    int status;
  } cases[] = {
      // The second new file's write, half-way through the rebuild.
      {"writev:error=ENOSPC:when=2", "", "Error writing output file!\a\n", 101},
      // The temporary file of the third conference met.
      {"openat:error=EACCES", "~vorndal-042.tmp",
       "\a\a042.NDX cannot be opened!\n", 100},
      {"read:error=EIO", (dir / "MESSAGES.DAT").string(),
       "\a\aMESSAGES.DAT cannot be read!\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    clear();
    put("MESSAGES.DAT", packet_with_personal());
    put("CONTROL.DAT", control());
    put("000.NDX", old);
    put("007.NDX", concat({old, old}));
    put("PERSONAL.NDX", old);
    const files_t before = e2e::files_in(dir.path());
    const auto r =
        run({.args = {"--fresh"},
             .wrapper = c.path.empty() ? e2e::inject(c.fault)
                                       : e2e::inject_on(c.fault, {c.path})});
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(kNothingReplaced)) << r.out;
    EXPECT_EQ(r.status, c.status);
    expect_files(before);
  }
}

// A stale file that cannot be removed is told, with its reason, and the
// run says the rebuild is not done: the status is 103, and the next run
// removes it.
TEST_F(FreshTraced, AStaleFileThatCannotBeRemoved) {
  const bytes content = packet_with_personal();
  const clean_run expected = clean({{"MESSAGES.DAT", content}});
  put("MESSAGES.DAT", content);
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  put("009.NDX", old);
  const auto r = run({.args = {"--fresh"},
                      // The run's only unlink.
                      .wrapper = e2e::inject("unlink:error=EACCES:when=1")});
  EXPECT_EQ(r.out, expected.out.substr(0, expected.out.size() - 1) +
                       "\a\a009.NDX cannot be removed!\n\n"
                       "Not every index file was replaced: run vorndal "
                       "--fresh again.\n");
  EXPECT_EQ(r.err, "vorndal: 009.NDX: Permission denied\n");
  EXPECT_EQ(r.status, 103);
  files_t want = expected.files;
  want["009.NDX"] = old;
  expect_files(want);
  EXPECT_EQ(run({.args = {"--fresh"}}).status, 0);
  expect_files(expected.files);
}

// A failed rename in the last step leaves that conference its old file,
// whole, and says so; the others are new.
TEST_F(FreshTraced, AFailedReplacementKeepsThatConferencesOldFile) {
  const bytes content = packet_with_personal();
  const clean_run expected = clean({{"MESSAGES.DAT", content}});
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  put("MESSAGES.DAT", content);
  put("000.NDX", old);
  put("007.NDX", old);
  const auto r = run(
      {.args = {"--fresh"}, .wrapper = e2e::inject("rename:error=EIO:when=1")});
  // Only the files put in place are told of as written.
  EXPECT_EQ(r.out, banner() + "\a\a000.NDX cannot be replaced!\n" +
                       e2e::replacing("007.NDX") + creating(42) + "\n" +
                       "Not every index file was replaced: run vorndal "
                       "--fresh again.\n");
  EXPECT_EQ(r.status, 103);
  files_t want = expected.files;
  want["000.NDX"] = old;
  expect_files(want);
  // The next run mends it.
  EXPECT_EQ(run({.args = {"--fresh"}}).status, 0);
  expect_files(expected.files);

  // A conference whose old file has another spelling keeps it when its new
  // file cannot be put in place: it is not removed as a twin.
  clear();
  put("MESSAGES.DAT", content);
  put("7.ndx", old);
  const auto kept = run(
      {.args = {"--fresh"},
       .wrapper = e2e::inject_on("rename:error=EIO", {"~vorndal-007.tmp"})});
  EXPECT_EQ(kept.status, 103);
  want = expected.files;
  want.erase("007.NDX");
  want["7.ndx"] = old;
  expect_files(want);
}

// A new file the disk takes only part of (a file-size limit cuts the write
// short, then refuses the rest) is no file: nothing is replaced and nothing
// is left beside the old files. At the limit exactly, it is whole.
TEST_F(Fresh, AFileWrittenOnlyInPartReplacesNothing) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "Windows has no file-size limit to cut a write short";
  }
  bytes content = opening_block();
  for (int i = 0; i < 400; ++i) {
    packet::append(content, header(7, 1));
  }
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  const clean_run expected = clean({{"MESSAGES.DAT", content}});
  const std::size_t size = expected.files.at("007.NDX").size();
  put("MESSAGES.DAT", content);
  put("007.NDX", old);
  auto r = run({.args = {"--fresh"}, .file_size_limit = size - 3});
  EXPECT_EQ(r.out,
            banner() + "Error writing output file!\a\n\n" + kNothingReplaced);
  EXPECT_EQ(r.err, "vorndal: 007.NDX: File too large\n");
  EXPECT_EQ(r.status, 101);
  expect_files({{"MESSAGES.DAT", content}, {"007.NDX", old}});

  r = run({.args = {"--fresh"}, .file_size_limit = size});
  EXPECT_EQ(r.status, 0);
  expect_files(expected.files);
}

// A conference's file in a producer's spelling is its own: --check finds a
// right packet right in any spelling, and --fresh keeps the name, leaves
// every right file as it is (not even its time changes) and says so; one
// changed record rewrites that file alone, under its name.
TEST_F(Fresh, KeepsNamesAndWritesOnlyWhatChanges) {
  const files_t packet_files = {{"MESSAGES.DAT", packet_with_personal()},
                                {"CONTROL.DAT", control()}};
  const files_t rebuilt = clean(packet_files).files;
  // Whole seconds: every file system keeps them as they are.
  using file_time = std::filesystem::file_time_type;
  const file_time long_ago = std::chrono::time_point_cast<file_time::duration>(
      std::chrono::floor<std::chrono::seconds>(file_time::clock::now() -
                                               std::chrono::hours(24 * 365)));
  for (const char* spelling : {"007.NDX", "007.ndx", "0007.NDX", "7.Ndx"}) {
    SCOPED_TRACE(spelling);
    clear();
    files_t there = rebuilt;
    there[spelling] = there.extract("007.NDX").mapped();
    for (const auto& [name, content] : there) {
      put(name, content);
      std::filesystem::last_write_time(dir / name, long_ago);
    }
    auto r = run({.args = {"--check"}});
    EXPECT_EQ(r.out, banner() + "4 index files match a rebuild's.\n");
    EXPECT_EQ(r.status, 0);
    r = run({.args = {"--fresh"}});
    EXPECT_EQ(r.out, banner() + "\n" + kNothingWritten);
    EXPECT_EQ(r.status, 0);
    expect_files(there);
    // A plain run after it finds every file right.
    r = run();
    EXPECT_EQ(r.out, banner() + "\n" + kNothingWritten);
    EXPECT_EQ(r.status, 0);
    for (const auto& [name, content] : there) {
      EXPECT_EQ(std::filesystem::last_write_time(dir / name), long_ago) << name;
    }

    bytes changed = there.at(spelling);
    changed.at(2) ^= 0x10;  // the first record's block
    put(spelling, changed);
    std::filesystem::last_write_time(dir / spelling, long_ago);
    r = run({.args = {"--fresh"}});
    EXPECT_EQ(r.out, banner() + e2e::replacing(spelling) + "\n");
    EXPECT_EQ(r.status, 0);
    expect_files(there);
    for (const auto& [name, content] : there) {
      EXPECT_EQ(std::filesystem::last_write_time(dir / name) == long_ago,
                name != spelling)
          << name;
    }
  }
}

// A packet's own PERSONAL.NDX, when at least half of its records point at
// letters the user's names find, is trusted: a rebuild keeps its letters
// to an address the names do not know, in block order, and drops its
// records for text and for mail to ALL; --check and a plain run then find
// it right. One written a message late is not trusted: the names' letters
// alone, and a line. A torn one is replaced as any torn file is.
TEST_F(Fresh, APacketsOwnPersonalIndex) {
  const auto to = [](const char* whom, std::uint16_t conf, std::uint32_t n) {
    packet::header h;
    h.to = whom;
    h.conf = conf;
    h.blocks = n;
    return concat({packet::header_block(h), e2e::text_blocks(n - 1)});
  };
  // Blocks: 2 to ALL, 3 a letter, 4 to an address, 5 and 6 letters, 7 to
  // SYSOP with its text at 8.
  const bytes content =
      concat({opening_block(), to("ALL", 0, 1), to("ANN SMITH", 7, 1),
              to("ann@example.org", 42, 1), to("Ann Smith", 0, 1),
              to("ANN SMITH", 7, 1), to("SYSOP", 42, 2)});
  const auto records =
      [](std::initializer_list<std::pair<std::uint32_t, std::uint16_t>> list) {
        bytes b;
        for (const auto& [block, conf] : list) {
          packet::append(b, e2e::vorndal_record(conf, block));
        }
        return b;
      };
  const auto repeated = [](const bytes& b, std::size_t n) {
    bytes all;
    for (std::size_t i = 0; i < n; ++i) {
      packet::append(all, b);
    }
    return all;
  };
  const bytes rule = records({{3, 7}, {5, 0}, {6, 7}});
  const bytes kept = records({{3, 7}, {4, 42}, {5, 0}, {6, 7}});
  const struct {
    const char* what;
    bytes there;
    bytes rebuilt;
    std::string line;
  } cases[] = {
      {"trusted", records({{6, 7}, {3, 7}, {4, 9}, {8, 42}, {5, 0}, {2, 0}}),
       kept, ""},
      {"a message late", records({{2, 0}, {4, 42}, {5, 0}}), rule,
       e2e::personal_dropped(2)},
      {"torn", bytes(7, 1), rule, ""},
      {"empty", {}, rule, ""},
      // Text, and one letter to another: no name its records point at most.
      {"text and SYSOP's letter", records({{8, 42}, {7, 42}}), rule,
       e2e::personal_dropped(2)},
      {"one record 500 times", repeated(records({{3, 7}}), 500), rule,
       e2e::personal_dropped(499)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", content);
    put("CONTROL.DAT", control());
    put("PERSONAL.NDX", c.there);
    // --check tells what a rebuild drops as a rebuild does.
    auto r = run({.args = {"--check"}});
    EXPECT_TRUE(r.out.starts_with(banner() + c.line)) << r.out;
    r = run({.args = {"--fresh"}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with(banner() + c.line)) << r.out;
    EXPECT_EQ(e2e::hex(e2e::read_file(dir / "PERSONAL.NDX")),
              e2e::hex(c.rebuilt));
    r = run({.args = {"--check"}});
    EXPECT_EQ(r.out, banner() + "4 index files match a rebuild's.\n");
    EXPECT_EQ(r.status, 0);
    r = run();
    EXPECT_EQ(r.out, banner() + "\n" + kNothingWritten);
    EXPECT_EQ(r.status, 0);
  }
}

// Several paths in one run: the banner once, each path's lines after one
// that names it, each done as if alone whatever became of the others, and
// the status the first failure's (8 only after every failure).
TEST_F(CommandLine, SeveralPathsInOneRun) {
  const bytes content = packet_with_personal();
  const auto lay_out = [&](const std::filesystem::path& at) {
    std::filesystem::create_directory(at / "a");
    std::filesystem::create_directory(at / "b");
    e2e::write_file(at / "a" / "MESSAGES.DAT", content);
    e2e::write_file(at / "b" / "MESSAGES.DAT", content);
    // Left alone: status 8.
    e2e::write_file(at / "b" / "000.NDX", {0x11, 0x22, 0x33, 0x44, 0x55});
  };
  const auto alone = [&](const std::string& path) {
    e2e::scratch_dir other;
    lay_out(other.path());
    const auto r = e2e::run_vorndal(other.path(), {.args = {path}});
    return std::tuple{r.out.substr(banner().size()), r.status, r.err};
  };
  const auto [a_out, a_status, a_err] = alone("a");
  const auto [b_out, b_status, b_err] = alone("b");
  const auto [missing_out, missing_status, missing_err] = alone("missing");
  // Each reason names its path as given, whichever went before it (in the
  // system's words for a missing file).
  ASSERT_TRUE(missing_err.starts_with("vorndal: missing: ")) << missing_err;
  ASSERT_EQ(a_status, 0);
  ASSERT_EQ(b_status, 8);
  ASSERT_EQ(missing_status, 2);
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      // Each part ends with an empty line; one line says how it went.
      {{"b", "missing", "a"},
       "Packet b:\n" + e2e::ended(b_out) + "Packet missing:\n" +
           e2e::ended(missing_out) + "Packet a:\n" + e2e::ended(a_out) +
           "3 packets: 1 indexed, 1 with index files left alone, 1 failed "
           "(missing 2).\n",
       2,
       b_err + missing_err + a_err},
      {{"a", "b"},
       "Packet a:\n" + e2e::ended(a_out) + "Packet b:\n" + e2e::ended(b_out) +
           "2 packets: 1 indexed, 1 with index files left alone.\n",
       8,
       a_err + b_err},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    clear();
    lay_out(dir.path());
    const auto r = run({.args = c.args});
    EXPECT_EQ(r.out, banner() + c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// A stopped rebuild's leftovers, in the first, a middle and a high slot,
// go before a new one, also where the rebuild writes that slot; other files
// that only look so stay.
TEST_F(Fresh, LeftoversOfAStoppedRebuild) {
  const bytes content = concat({packet_with_personal(), header(950, 1)});
  const clean_run expected = clean({{"MESSAGES.DAT", content}});
  put("MESSAGES.DAT", content);
  for (const char* name : {"~vorndal-000.tmp", "~vorndal-010.tmp",
                           "~vorndal-950.tmp", "~vorndal-PERSONAL.tmp"}) {
    put(name, {1, 2, 3});
  }
  put("~vorndal-0950.tmp", {1, 2, 3});  // no name this tool makes
  const auto r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.status, 0);
  files_t want = expected.files;
  want["~vorndal-0950.tmp"] = {1, 2, 3};
  expect_files(want);
}

// A directory under an index file's name stops a rebuild before anything is
// replaced when a new file would go there, in any slot; under the name of a
// conference the rebuild drops, it is no index file and stays.
TEST_F(Fresh, ADirectoryUnderAnIndexName) {
  const bytes content = packet_with_personal();  // conferences 0, 7 and 42
  const clean_run expected = clean({{"MESSAGES.DAT", content}});
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  for (const char* name : {"000.NDX", "007.NDX", "042.NDX"}) {
    SCOPED_TRACE(name);
    clear();
    put("MESSAGES.DAT", content);
    put("PERSONAL.NDX", old);
    put(name == std::string("000.NDX") ? "007.NDX" : "000.NDX", old);
    std::filesystem::create_directory(dir / name);
    const files_t before = e2e::files_in(dir.path());
    const auto r = run({.args = {"--fresh"}});
    // No file is told of as made: none was. (Without a control file, the
    // packet's personal index is not trusted.)
    EXPECT_EQ(r.out, banner() + e2e::personal_dropped(1) + "\a\a" + name +
                         " cannot be opened!\n\n" + kNothingReplaced);
    EXPECT_EQ(r.status, 100);
    expect_files(before);
  }
  clear();
  put("MESSAGES.DAT", content);
  std::filesystem::create_directory(dir / "009.NDX");
  const auto r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.status, 0);
  files_t want = expected.files;
  want["009.NDX"] = {'<', 'd', 'i', 'r', '>'};
  expect_files(want);
}

using Twins = e2e::fixture;

// Of twins, the name this tool would make is used, else the first in byte
// order, whichever the directory lists first: made in both orders. The
// twin left over is named as left alone.
TEST_F(Twins, ByTheRuleNotByTheListing) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "names are case-insensitive on Windows: no case twins";
  }
  packet::header to_me;
  to_me.to = "ANN SMITH";
  to_me.conf = 7;
  const bytes content =
      concat({opening_block(), packet::header_block(to_me), header(10, 1)});
  const struct {
    std::string used, other;
  } pairs[] = {{"PERSONAL.NDX", "personal.ndx"},
               {"7.NDX", "7.Ndx"},
               {"010.NDX", "10.NDX"}};
  for (const bool used_first : {true, false}) {
    SCOPED_TRACE(used_first ? "the used twin made first" : "made second");
    clear();
    put("MESSAGES.DAT", content);
    put("CONTROL.DAT", control());
    for (const auto& p : pairs) {
      put(used_first ? p.used : p.other, {});
      put(used_first ? p.other : p.used, {});
    }
    // The other twins, which a rebuild removes, are named.
    const auto r = run();
    EXPECT_EQ(r.out, banner() + "\n" +
                         e2e::left_alone({"7.Ndx", "10.NDX", "personal.ndx"}));
    EXPECT_EQ(r.status, 8);
    const bytes r7 = {0x00, 0x00, 0x00, 0x82, 0x07};
    EXPECT_EQ(e2e::read_file(dir / "PERSONAL.NDX"), r7);
    EXPECT_EQ(e2e::read_file(dir / "7.NDX"), r7);
    EXPECT_EQ(e2e::read_file(dir / "010.NDX"),
              bytes({0x00, 0x00, 0x40, 0x82, 0x0A}));
    for (const auto& p : pairs) {
      EXPECT_TRUE(e2e::read_file(dir / p.other).empty()) << p.other;
    }
  }
}

// No message file: nothing is read, written or removed.
TEST_F(Fresh, NoMessageFile) {
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  put("000.NDX", old);
  const auto r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n" +
                       kNothingReplaced);
  EXPECT_EQ(r.status, 2);
  expect_files({{"000.NDX", old}});
}

}  // namespace

namespace {

// The memory index keeps 65,536 records a chunk: a conference whose records
// run across chunks comes out byte for byte as the records appended one by
// one in scan order would be, and so does the personal index.
TEST_F(Fresh, RecordsAcrossChunksAreInScanOrder) {
  packet::header to_me;
  to_me.to = "ANN SMITH";
  bytes content = opening_block();
  files_t expected = {{"CONTROL.DAT", control()}};
  constexpr std::uint32_t kMessages = 140000;
  content.reserve(content.size() + std::size_t{kMessages} * 128);
  for (std::uint32_t i = 0; i < kMessages; ++i) {
    const auto conf = static_cast<std::uint16_t>(i % 3 == 0 ? 7 : i % 5);
    to_me.conf = conf;
    const bool mine = i % 4 == 0;
    const bytes block = mine ? packet::header_block(to_me) : header(conf, 1);
    content.insert(content.end(), block.begin(), block.end());
    const bytes record = e2e::vorndal_record(conf, i + 2);
    char name[16];
    std::snprintf(name, sizeof name, "%03u.NDX", static_cast<unsigned>(conf));
    bytes& file = expected[name];
    file.insert(file.end(), record.begin(), record.end());
    if (mine) {
      bytes& personal = expected["PERSONAL.NDX"];
      personal.insert(personal.end(), record.begin(), record.end());
    }
  }
  expected["MESSAGES.DAT"] = content;
  put("MESSAGES.DAT", content);
  put("CONTROL.DAT", control());
  const auto r = run({.args = {"--fresh"}});
  EXPECT_EQ(r.status, 0) << r.out;
  const files_t actual = e2e::files_in(dir.path());
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, bytes_of] : expected) {
    // Compared whole; the hex of megabytes helps no one.
    EXPECT_TRUE(actual.at(name) == bytes_of) << name;
  }
}

}  // namespace
