// End-to-end tests of --check, which compares the index files there with a
// rebuild's and writes nothing, and of a packet directory named on the
// command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::files_t;
using e2e::header;
using packet::opening_block;

// Conferences 0, 7, 42, 7 and 0; the second and fourth to the user.
bytes messages() {
  packet::header to_me;
  to_me.to = "Ann Smith";
  to_me.conf = 7;
  return concat({opening_block(), header(0, 1), packet::header_block(to_me),
                 header(42, 1), packet::header_block(to_me), header(0, 1)});
}

// Lists every conference the packet has mail in, as producers' do.
const bytes kControl =
    packet::control_dat("Ann Smith", {{0, "Main"}, {7, "Local"}, {42, "Net"}});

// The packet and what a clean rebuild of it makes.
files_t rebuilt() {
  auto [r, files] = e2e::run_elsewhere(
      {{"MESSAGES.DAT", messages()}, {"CONTROL.DAT", kControl}},
      {.args = {"--fresh"}});
  EXPECT_EQ(r.status, 0);
  return files;
}

// What --check says when every file matches: the packet's four.
const std::string kAllMatch = "4 index files match a rebuild's.\n";

using Check = e2e::fixture;
using CheckTraced = e2e::with_strace<Check>;

// Each directory against a rebuild: the lines that say what differs, the
// status, and every file left as it was.
TEST_F(Check, SaysWhichFilesDifferAndWritesNothing) {
  const files_t clean = rebuilt();
  ASSERT_EQ(clean.size(), 6u) << e2e::hex(clean);
  const bytes r0 = clean.at("000.NDX");
  bytes other_block = r0;
  other_block.at(7) ^= 0x10;  // the second record's block
  bytes other_byte = r0;
  other_byte.at(4) = 0xFF;  // the first record's conference byte
  bytes personal_byte = clean.at("PERSONAL.NDX");
  personal_byte.at(4) = 0;
  // The last line is the verdict, as the status is.
  const std::string differs_1 = e2e::check_differs(1);
  const struct {
    const char* what;
    std::map<std::string, std::optional<bytes>> change;  // nullopt: removed
    std::string lines;
    int status;
  } cases[] = {
      {"a clean rebuild's files", {}, kAllMatch, 0},
      {"a doubled file",
       {{"007.NDX", concat({clean.at("007.NDX"), clean.at("007.NDX")})}},
       "007.NDX: 4 records, a rebuild's 2; the first to differ is record 3\n" +
           differs_1,
       1},
      {"a record changed",
       {{"000.NDX", other_block}},
       "000.NDX: 2 records, a rebuild's 2; the first to differ is record 2\n" +
           differs_1,
       1},
      {"one record of two",
       {{"007.NDX",
         bytes(clean.at("007.NDX").begin(), clean.at("007.NDX").begin() + 5)}},
       "007.NDX: 1 record, a rebuild's 2; the first to differ is record 2\n" +
           differs_1,
       1},
      {"a file missing",
       {{"042.NDX", std::nullopt}},
       "042.NDX: missing; a rebuild makes it with 1 record\n" + differs_1,
       1},
      {"the personal index missing",
       {{"PERSONAL.NDX", std::nullopt}},
       "PERSONAL.NDX: missing; a rebuild makes it with 2 records\n" + differs_1,
       1},
      {"a stale conference's file",
       {{"099.NDX", r0}},
       "099.NDX: not a rebuild's; a rebuild removes it\n" + differs_1,
       1},
      {"a torn file",
       {{"000.NDX", bytes(7, 0)}},
       "000.NDX: holds 7 bytes, part of a record; a rebuild replaces it\n" +
           differs_1,
       1},
      // Read in pieces of whole records: the last byte comes alone.
      {"a torn file of 65,536 bytes",
       {{"000.NDX", concat({clean.at("000.NDX"), bytes(65536 - 10, 0)})}},
       "000.NDX: holds 65536 bytes, part of a record; a rebuild replaces it\n" +
           differs_1,
       1},
      {"one file only in the conference byte",
       {{"000.NDX", other_byte}},
       "4 index files match a rebuild's, 1 of them but for the conference "
       "byte, which readers do not read.\n",
       0},
      {"files that differ only in the conference byte",
       {{"000.NDX", other_byte}, {"PERSONAL.NDX", personal_byte}},
       "4 index files match a rebuild's, 2 of them but for the conference "
       "byte, which readers do not read.\n",
       0},
      {"one file other, one only in the conference byte",
       {{"000.NDX", other_byte}, {"042.NDX", std::nullopt}},
       "042.NDX: missing; a rebuild makes it with 1 record\n" +
           e2e::check_differs(1, 1),
       1},
      // Other digits: another name on every system.
      {"a twin beside the rebuild's name",
       {{"7.ndx", clean.at("007.NDX")}},
       "7.ndx: not a rebuild's; a rebuild removes it\n" + differs_1,
       1},
      // A conference's file in a producer's spelling is its own file.
      {"a producer's spelling only",
       {{"007.NDX", std::nullopt}, {"0007.ndx", clean.at("007.NDX")}},
       kAllMatch,
       0},
      {"a producer's spelling beside the rebuild's name",
       {{"0007.NDX", clean.at("000.NDX")}},
       "0007.NDX: not a rebuild's; a rebuild removes it\n" + differs_1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    for (const auto& [name, content] : clean) {
      put(name, content);
    }
    for (const auto& [name, content] : c.change) {
      if (content) {
        put(name, *content);
      } else {
        std::filesystem::remove(dir / name);
      }
    }
    const files_t before = e2e::files_in(dir.path());
    const auto r = run({.args = {"--check"}});
    EXPECT_EQ(r.out, banner() + c.lines);
    EXPECT_EQ(r.status, c.status);
    expect_files(before);
    // What it names, a rebuild mends.
    EXPECT_EQ(run({.args = {"--fresh"}}).status, 0);
    EXPECT_EQ(run({.args = {"--check"}}).status, 0);
  }

  // No index file at all: every one is missing.
  clear();
  put("MESSAGES.DAT", messages());
  put("CONTROL.DAT", kControl);
  const auto r = run({.args = {"--check"}});
  EXPECT_EQ(r.out, banner() +
                       "000.NDX: missing; a rebuild makes it with 2 records\n"
                       "007.NDX: missing; a rebuild makes it with 2 records\n"
                       "042.NDX: missing; a rebuild makes it with 1 record\n"
                       "PERSONAL.NDX: missing; a rebuild makes it with 2 "
                       "records\n" +
                       e2e::check_differs(4));
  EXPECT_EQ(r.status, 1);
  expect_files({{"MESSAGES.DAT", messages()}, {"CONTROL.DAT", kControl}});

  // One file: its verdict in the singular.
  clear();
  put("MESSAGES.DAT", concat({opening_block(), header(0, 1)}));
  ASSERT_EQ(run({.args = {"--fresh"}}).status, 0);
  const auto one = run({.args = {"--check"}});
  EXPECT_EQ(one.out, banner() + "1 index file matches a rebuild's.\n");
  EXPECT_EQ(one.status, 0);

  // Without a message file there is nothing to compare with.
  clear();
  const auto none = run({.args = {"--check"}});
  EXPECT_EQ(none.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n");
  EXPECT_EQ(none.status, 2);
  expect_files({});
}

using PacketDirectory = e2e::fixture;
using PacketDirectoryTraced = e2e::with_strace<PacketDirectory>;

// vorndal DIR works on DIR as a run inside it would, with the same texts,
// and writes nothing outside it.
TEST_F(PacketDirectory, WorksThereAsARunInsideWould) {
  const files_t clean = rebuilt();
  e2e::scratch_dir inside;
  e2e::write_file(inside / "MESSAGES.DAT", messages());
  e2e::write_file(inside / "CONTROL.DAT", kControl);
  const auto expected = e2e::run_vorndal(inside.path());
  ASSERT_EQ(expected.status, 0);
  for (const std::string arg : {"MYBBS", "MYBBS/"}) {
    for (const std::string mode : {"", "--fresh"}) {
      SCOPED_TRACE(mode + " " + arg);
      clear();
      std::filesystem::create_directory(dir / "MYBBS");
      put("MYBBS/MESSAGES.DAT", messages());
      put("MYBBS/CONTROL.DAT", kControl);
      std::vector<std::string> args = {arg};
      if (!mode.empty()) {
        args.insert(args.begin(), mode);
      }
      const auto r = run({.args = args});
      EXPECT_EQ(r.out, expected.out);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(e2e::files_in(dir / "MYBBS") == clean)
          << e2e::hex(e2e::files_in(dir / "MYBBS"));
      EXPECT_TRUE(e2e::files_in(dir.path()) ==
                  files_t({{"MYBBS", bytes{'<', 'd', 'i', 'r', '>'}}}))
          << e2e::hex(e2e::files_in(dir.path()));
    }
  }
  const auto check = run({.args = {"--check", "MYBBS"}});
  EXPECT_EQ(check.out, banner() + kAllMatch);
  EXPECT_EQ(check.status, 0);
}

// A path that names no directory, or names a FIFO or a device, opens
// nothing; a link the user names is
// the user's choice: the directory it points at is worked on, in every
// mode, as if named itself, and the link stays a link. The reasons name
// the files by the path as given.
TEST_F(PacketDirectory, ALinkTheUserNamesIsFollowed) {
  std::filesystem::create_directory(dir / "real");
  put("real/MESSAGES.DAT", messages());
  put("real/CONTROL.DAT", kControl);
  const bool posix = !e2e::on_windows();
  if (posix) {
    ASSERT_TRUE(e2e::make_fifo(dir / "F.QWK"));
  }
  const files_t before = e2e::files_in(dir.path());
  // A path that is no packet of either kind: nothing is opened.
  const struct {
    std::string path;
    std::string line;
    std::string reason;
  } odd[] = {
      {"absent", "\a\aabsent cannot be opened!\n", ""},
      {"F.QWK", "\a\aF.QWK is no packet zip or directory!\n",
       "vorndal: F.QWK: is a FIFO\n"},
      {"/dev/null", "\a\a/dev/null is no packet zip or directory!\n",
       "vorndal: /dev/null: is a device\n"},
  };
  for (const auto& o : odd) {
    if (!posix && o.path != "absent") {
      continue;  // no FIFOs or devices there
    }
    for (const std::string mode : {"", "--fresh", "--check"}) {
      SCOPED_TRACE(mode + " " + o.path);
      std::vector<std::string> args = {o.path};
      if (!mode.empty()) {
        args.insert(args.begin(), mode);
      }
      const auto r = run({.args = args});
      EXPECT_EQ(r.out, banner() + o.line);
      if (!o.reason.empty()) {
        EXPECT_EQ(r.err, o.reason);
      }
      EXPECT_EQ(r.status, 2);
      expect_files(before);
    }
  }
  std::filesystem::remove(dir / "F.QWK");
  if (e2e::on_windows()) {
    return;  // links need privileges there
  }
  // The root is a directory like any other, its files named under it once.
  const auto root = run({.args = {"--check", "/"}});
  EXPECT_EQ(root.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n");
  EXPECT_TRUE(root.err.starts_with("vorndal: /MESSAGES.DAT: ")) << root.err;
  EXPECT_EQ(root.status, 2);
  std::filesystem::create_directory_symlink("real", dir / "link");
  const files_t clean = rebuilt();
  for (const std::string name : {"link", "link/"}) {
    for (const std::string mode : {"", "--fresh", "--check"}) {
      SCOPED_TRACE(mode + " " + name);
      std::filesystem::remove_all(dir / "real");
      std::filesystem::create_directory(dir / "real");
      put("real/MESSAGES.DAT", messages());
      put("real/CONTROL.DAT", kControl);
      std::vector<std::string> args = {name};
      if (!mode.empty()) {
        args.insert(args.begin(), mode);
      }
      const auto r = run({.args = args});
      EXPECT_EQ(r.status, mode == "--check" ? 1 : 0) << r.out;
      EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
      if (mode != "--check") {
        EXPECT_TRUE(e2e::files_in(dir / "real") == clean)
            << e2e::hex(e2e::files_in(dir / "real"));
      }
    }
  }
  // A reason names the file by the path the user gave.
  std::filesystem::remove(dir / "real" / "MESSAGES.DAT");
  const auto r = run({.args = {"link"}});
  EXPECT_EQ(r.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n");
  EXPECT_TRUE(r.err.starts_with("vorndal: link/MESSAGES.DAT: ")) << r.err;
  EXPECT_EQ(r.status, 2);
}

// A build without zlib cannot open a packet zip: it says so, as a usage
// error, and touches nothing.
TEST_F(PacketDirectory, AZipWithoutZlib) {
#ifndef VORNDAL_NO_ZIP
  GTEST_SKIP() << "this build opens packet zips (tests/packet_zip_test.cpp)";
#endif
  put("MYBBS.QWK", messages());
  const auto r = run({.args = {"--fresh", "MYBBS.QWK"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vorndal: this build cannot open packet files; unpack "
            "\"MYBBS.QWK\" and name its directory (see Everyday use in the "
            "README)\n");
  EXPECT_EQ(r.status, 64);
  expect_files({{"MYBBS.QWK", messages()}});
}

// A directory that cannot be listed is worked on as the current one would
// be: its names tested one by one, and status 5.
TEST_F(PacketDirectoryTraced, ThatCannotBeListed) {
  std::filesystem::create_directory(dir / "MYBBS");
  put("MYBBS/MESSAGES.DAT", messages());
  const auto r =
      run({.args = {"MYBBS"}, .wrapper = e2e::inject("getdents64:error=EIO")});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.out.find("The current directory cannot be listed!"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(e2e::files_in(dir / "MYBBS").contains("007.NDX"));
}

// Unlisted, a plain run finds the index files there by their names, the
// personal index too: every one right, only the listing's failure is told.
TEST_F(PacketDirectoryTraced, ThatCannotBeListedHoldingItsIndex) {
  const files_t clean = rebuilt();
  for (const auto& [name, content] : clean) {
    put(name, content);
  }
  const auto r = run({.wrapper = e2e::inject("getdents64:error=EIO")});
  EXPECT_EQ(r.out,
            banner() + "\a\aThe current directory cannot be listed!\n\n");
  EXPECT_EQ(r.status, 5);
  expect_files(clean);
}

// What --check cannot compare is a failure, told with its reason, and the
// files it could compare are still compared: a FIFO under the final name
// (no regular file: in the way, as in every mode), a file whose read
// fails and a listing that fails are failures, and an unreadable control file
// still lets the index be compared as it was built without it (status 7, after
// the lines).
TEST_F(CheckTraced, FailuresAreToldAndTheRestCompared) {
  const files_t clean = rebuilt();
  const auto put_clean = [&] {
    clear();
    for (const auto& [name, content] : clean) {
      put(name, content);
    }
  };
  put_clean();
  std::filesystem::remove(dir / "042.NDX");
  ASSERT_TRUE(e2e::make_fifo(dir / "042.NDX"));
  auto r = run({.args = {"--check"}});
  EXPECT_EQ(r.out, banner() + "\a\a042.NDX cannot be opened!\n");
  EXPECT_EQ(r.err, "vorndal: 042.NDX: is not a regular file\n");
  EXPECT_EQ(r.status, 100);

  put_clean();
  r = run({.args = {"--check"},
           .wrapper = e2e::inject_on("read:error=EIO", {dir / "007.NDX"})});
  EXPECT_EQ(r.out, banner() + "\a\a007.NDX cannot be read!\n");
  EXPECT_EQ(r.err, "vorndal: 007.NDX: Input/output error\n");
  EXPECT_EQ(r.status, 100);

  put_clean();
  std::filesystem::remove(dir / "000.NDX");
  r = run({.args = {"--check"},
           .wrapper = e2e::inject_on("read:error=EIO", {dir / "CONTROL.DAT"})});
  // Without the control file no message is the user's by name, but the
  // packet's personal index points at one name throughout: it is trusted,
  // and kept whole.
  EXPECT_EQ(r.out, banner() + "\a\aCONTROL.DAT cannot be read!\n" +
                       "000.NDX: missing; a rebuild makes it with 2 records\n" +
                       e2e::check_differs(1));
  EXPECT_EQ(r.status, 7);

  put_clean();
  r = run(
      {.args = {"--check"}, .wrapper = e2e::inject("getdents64:error=EIO")});
  EXPECT_EQ(r.out, banner() + "\a\aThe current directory cannot be listed!\n");
  EXPECT_EQ(r.status, 5);
  expect_files(clean);
}

// A directory under an index name is no index file: --fresh leaves it and
// --check passes it over, under the name of a conference the packet has no
// message for or under another spelling; under the name a rebuild writes,
// both fail alike.
TEST_F(Check, ADirectoryUnderAnIndexNameIsOneRule) {
  const files_t clean = rebuilt();
  for (const char* name : {"009.NDX", "7.ndx"}) {
    SCOPED_TRACE(name);
    clear();
    for (const auto& [file, content] : clean) {
      put(file, content);
    }
    std::filesystem::create_directory(dir / name);
    const files_t before = e2e::files_in(dir.path());
    auto r = run({.args = {"--check"}});
    EXPECT_EQ(r.out, banner() + kAllMatch);
    EXPECT_EQ(r.status, 0);
    r = run({.args = {"--fresh"}});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_files(before);
  }
  clear();
  put("MESSAGES.DAT", messages());
  std::filesystem::create_directory(dir / "042.NDX");
  const files_t before = e2e::files_in(dir.path());
  for (const char* mode : {"--check", "--fresh"}) {
    SCOPED_TRACE(mode);
    const auto r = run({.args = {mode}});
    EXPECT_NE(r.out.find("\a\a042.NDX cannot be opened!\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out.find("Creating"), std::string::npos) << r.out;
    expect_files(before);
  }
}

}  // namespace

namespace {

using Many = e2e::fixture;

// Every index file a run reads is closed before the next is opened: with
// more conferences than the process may hold files open, every mode that
// compares them all finds them right.
TEST_F(Many, MoreFilesThanTheProcessMayHoldOpen) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "no limit of open files to set on Windows";
  }
  constexpr unsigned kConfs = 300;
  put("MESSAGES.DAT", packet::spread_messages(2 * kConfs, kConfs, 3));
  ASSERT_EQ(run().status, 0);
  const auto files = e2e::files_in(dir.path());
  ASSERT_EQ(files.size(), kConfs + 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check"}, {"--fresh"}, {}}) {
    SCOPED_TRACE(args.empty() ? "plain" : args[0]);
    const auto r = run({.args = args, .open_files_limit = 32});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("cannot be opened"), std::string::npos);
    EXPECT_TRUE(e2e::files_in(dir.path()) == files);
  }
}

}  // namespace
