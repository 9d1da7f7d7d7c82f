// End-to-end tests of failures: each reaches the console as one line and the
// exit status, the scan carries on where it can, and no index file is left
// holding part of a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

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

// Conference 0, 7, 0, 7, 0: blocks 2, 3, 4, 5, 6.
bytes interleaved() {
  return concat({opening_block(), header(0, 1), header(7, 1), header(0, 1),
                 header(7, 1), header(0, 1)});
}

// Conference 0's records in the packet above.
const bytes kConf0 = {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00,
                      0x83, 0x00, 0x00, 0x00, 0x40, 0x83, 0x00};

// The names a slot's new file is written under before it is put in place,
// as calls name them and as its descriptor's path: the file a fault is
// injected on.
std::vector<std::filesystem::path> temporaries(
    const e2e::scratch_dir& dir, std::initializer_list<const char*> stems) {
  std::vector<std::filesystem::path> paths;
  for (const char* stem : stems) {
    const std::string name = std::string("~vorndal-") + stem + ".tmp";
    paths.insert(paths.end(), {name, dir / name});
  }
  return paths;
}

// Conferences 0, 7, 42, 0, 7, 42, 0: three index files, several records each.
bytes three_conferences() {
  return concat({opening_block(), header(0, 1), header(7, 1), header(42, 1),
                 header(0, 1), header(7, 1), header(42, 1), header(0, 1)});
}

using Failure = e2e::fixture;
using FailureTraced = e2e::with_strace<Failure>;

// One slot fails, by what stands under its name or by a failed call on its
// new file: it is told by its own line, with its reason, and the first
// failure's status; the other conferences are indexed as usual, and the
// slot's old file keeps its bytes.
TEST_F(Failure, OneSlotThatFails) {
  const bytes torn = {0x00, 0x00, 0x00};
  const auto directory = [this](const char* name) {
    return [this, name] { std::filesystem::create_directory(dir / name); };
  };
  const auto file = [this](const char* name, const bytes& content) {
    return [this, name, content] { put(name, content); };
  };
  const std::string cannot_007 = "\a\a007.NDX cannot be opened!\n";
  const std::string full = "Error writing output file!\a\n";
  const struct {
    const char* what;
    bytes content;
    std::function<void()> make;  // what stands beside the message file
    std::string fault;           // strace's inject=, on the files at on
    std::vector<std::filesystem::path> on;
    std::string out;    // between the banner and the blank line
    std::string after;  // after the blank line
    std::string err;
    int status;
    std::optional<e2e::files_t> files;  // what the run leaves
  } cases[] = {
      // The last message's count runs past the end, which ends the scan
      // quietly: the earlier failure still decides the status.
      {"a directory at 007.NDX",
       concat({interleaved(), header(5, 9999999)}),
       directory("007.NDX"),
       "",
       {},
       creating(0) + cannot_007 + creating(5),
       "",
       "vorndal: 007.NDX: is a directory\n",
       100,
       e2e::files_t{{"000.NDX", kConf0},
                    {"005.NDX", {0x00, 0x00, 0x60, 0x83, 0x05}},
                    {"007.NDX", {'<', 'd', 'i', 'r', '>'}}}},
      // No notice for a file that was never made, and no empty file left.
      {"a full disk under 007.NDX's new file",
       interleaved(),
       [] {},
       "writev:error=ENOSPC",
       temporaries(dir, {"007"}),
       creating(0) + full,
       "",
       "vorndal: 007.NDX: No space left on device\n",
       101,
       e2e::files_t{{"000.NDX", kConf0}}},
      {"the first failure is the status",
       concat({opening_block(), header(7, 1), header(9, 1)}),
       directory("007.NDX"),
       "writev:error=ENOSPC",
       temporaries(dir, {"009"}),
       cannot_007 + full,
       "",
       "vorndal: 007.NDX: is a directory\n"
       "vorndal: 009.NDX: No space left on device\n",
       100,
       e2e::files_t{{"007.NDX", {'<', 'd', 'i', 'r', '>'}}}},
      // Never appended to: every record after the torn one would be
      // shifted.
      {"an index file holding part of a record",
       three_conferences(),
       file("007.NDX", torn),
       "",
       {},
       creating(0) + "\a\a007.NDX holds part of a record!\n" + creating(42),
       "",
       "vorndal: 007.NDX: holds 3 bytes, not whole 5-byte records\n",
       102,
       e2e::files_t{{"007.NDX", torn},
                    {"000.NDX",
                     {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x20, 0x83,
                      0x00, 0x00, 0x00, 0x00, 0x84, 0x00}},
                    {"042.NDX",
                     {0x00, 0x00, 0x00, 0x83, 0x2A, 0x00, 0x00, 0x60, 0x83,
                      0x2A}}}},
      // The new file that fills the empty 007.NDX.
      {"a failed close of an index file",
       interleaved(),
       file("007.NDX", {}),
       "close:error=EIO",
       temporaries(dir, {"007"}),
       creating(0) + "Error closing output file!\a\n",
       "",
       "vorndal: 007.NDX: Input/output error\n",
       150,
       std::nullopt},
      // Told after the index is written: the files are whole.
      {"a failed close of the message file",
       interleaved(),
       file("007.NDX", {}),
       "close:error=EIO",
       {dir / "MESSAGES.DAT"},
       creating(0),
       "Error closing input file!\a\n",
       "vorndal: MESSAGES.DAT: Input/output error\n",
       255,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fault.empty() && !e2e::have_strace()) {
      continue;  // a call is failed under strace alone
    }
    clear();
    put("MESSAGES.DAT", c.content);
    c.make();
    const auto r =
        run({.wrapper = c.fault.empty() ? std::vector<std::string>{}
                                        : e2e::inject_on(c.fault, c.on)});
    EXPECT_EQ(r.out, banner() + c.out + "\n" + c.after);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.files) {
      auto expected = *c.files;
      expected["MESSAGES.DAT"] = c.content;
      expect_files(expected);
    }
  }
}

// A file-size limit 1 to 4 bytes past where 007.NDX's 199th record ends:
// its new file's write can only partly succeed, for a file that was there
// empty and for one the run makes, and nothing of it is kept: the empty
// file stays empty, and no file is made. (The limit is that high so that
// the console's own files stay below it.)
TEST_F(Failure, PartialWriteIsCutBack) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "Windows has no file-size limit to cut a write short";
  }
  constexpr std::size_t kFit = 199;
  bytes content = opening_block();
  bytes fitting;
  for (std::size_t i = 0; i < kFit + 2; ++i) {
    packet::append(content, header(7, 1));
    if (i < kFit) {
      packet::append(fitting,
                     e2e::vorndal_record(7, static_cast<std::uint32_t>(i + 2)));
    }
  }
  const std::string line = "Error writing output file!\a\n";
  for (std::uint64_t got_through = 1; got_through <= 4; ++got_through) {
    for (const bool there : {true, false}) {
      SCOPED_TRACE(std::to_string(got_through) + (there ? " there" : " made"));
      clear();
      put("MESSAGES.DAT", content);
      if (there) {
        put("007.NDX", {});
      }
      const auto r = run({.file_size_limit = fitting.size() + got_through});
      EXPECT_EQ(r.out, banner() + line + "\n");
      EXPECT_EQ(r.err, "vorndal: 007.NDX: File too large\n");
      EXPECT_EQ(r.status, 101);
      if (there) {
        expect_files({{"MESSAGES.DAT", content}, {"007.NDX", {}}});
      } else {
        expect_files({{"MESSAGES.DAT", content}});
      }
    }
  }
}

// A directory that cannot be listed is reported, and each name is then
// tested in its spellings one by one: the lower-case files are still found,
// and no twin is made beside one.
TEST_F(FailureTraced, DirectoryCannotBeListed) {
  const bytes content = concat({opening_block(), header(0, 1), header(42, 1),
                                header(0, 1), header(7, 1)});
  const bytes old = {};  // empty: appended to
  for (const std::string message_file : {"MESSAGES.DAT", "messages.dat"}) {
    SCOPED_TRACE(message_file);
    clear();
    put(message_file, content);
    put("042.ndx", old);
    put("007.NDX", old);  // the first spelling tried
    const auto r = run({.wrapper = e2e::inject("getdents64:error=EIO")});
    EXPECT_EQ(r.out, banner() +
                         "\a\aThe current directory cannot be listed!\n" +
                         creating(0) + "\n");
    EXPECT_EQ(r.status, 5);
    expect_files(
        {{message_file, content},
         {"000.NDX",
          {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00, 0x83, 0x00}},
         {"042.ndx", concat({old, {0x00, 0x00, 0x40, 0x82, 0x2A}})},
         {"007.NDX", concat({old, {0x00, 0x00, 0x20, 0x83, 0x07}})}});
  }
}

// The message file must be a regular file once a link is followed: a
// directory, a FIFO without a writer or a link to an endless device is one
// that cannot be opened, and nothing is written. A link to a regular file is
// read.
TEST_F(Failure, MessageFileKinds) {
  const std::string cannot = "\a\aMESSAGES.DAT cannot be opened!\n";
  const struct {
    const char* what;
    bool posix_only;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // on standard error, after the name
  } cases[] = {
      {"a directory", false,
       [](const auto& at) { std::filesystem::create_directory(at); },
       "is a directory"},
      {"a FIFO without a writer", true,
       [](const auto& at) { ASSERT_TRUE(e2e::make_fifo(at)); },
       "is not a regular file"},
      {"a link to /dev/zero", true,
       [](const auto& at) { std::filesystem::create_symlink("/dev/zero", at); },
       "is not a regular file"},
      {"a dangling link", true,
       [](const auto& at) {
         std::filesystem::create_symlink("nowhere/MESSAGES.DAT", at);
       },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && e2e::on_windows()) {
      continue;  // no FIFOs there, and links need privileges
    }
    clear();
    c.make(dir / "MESSAGES.DAT");
    const auto before = e2e::files_in(dir.path());
    const auto r = run();
    EXPECT_EQ(r.out, banner() + cannot);
    EXPECT_EQ(r.err, "vorndal: MESSAGES.DAT: " + c.reason + "\n");
    EXPECT_EQ(r.status, 2);
    expect_files(before);
  }
  clear();
  const auto none = run();
  EXPECT_EQ(none.out, banner() + cannot);
  if (!e2e::on_windows()) {
    EXPECT_EQ(none.err, "vorndal: MESSAGES.DAT: No such file or directory\n");
  }
}

// A MESSAGES.DAT that cannot be opened is passed over in the search for the
// name in another case: the lower-case file beside it is read.
TEST_F(Failure, UnopenableMessageFileBesideALowerCaseOne) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "names are case-insensitive on Windows: no twins there";
  }
  std::filesystem::create_symlink("nowhere/MESSAGES.DAT", dir / "MESSAGES.DAT");
  put("messages.dat", interleaved());
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "000.NDX")), e2e::hex(kConf0));
}

// Whatever stands under an index file name that is not a regular file is
// never written to, nor through: its records get the open-failure line and
// status 100, no twin is made beside it, and the other conferences are
// indexed as usual.
TEST_F(Failure, IndexNameThatIsNoRegularFile) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "links need privileges on Windows, and it has no FIFOs";
  }
  e2e::scratch_dir outside;
  const bytes theirs = {'k', 'e', 'e', 'p'};
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
    bool read_from = false;  // the FIFO held open for reading
  } cases[] = {
      {"007.NDX",
       [&](const auto& at) {
         std::filesystem::create_symlink(outside / "theirs", at);
       },
       "is a link"},
      {"007.ndx",
       [&](const auto& at) {
         std::filesystem::create_symlink(outside / "theirs", at);
       },
       "is a link"},
      {"007.NDX",  // dangling: its target must not be created
       [&](const auto& at) {
         std::filesystem::create_symlink(outside / "nothing", at);
       },
       "is a link"},
      {"007.NDX",  // a FIFO must not block the run
       [](const auto& at) { ASSERT_TRUE(e2e::make_fifo(at)); },
       "is not a regular file"},
      {"007.NDX",  // one that something reads from would take the records
       [](const auto& at) { ASSERT_TRUE(e2e::make_fifo(at)); },
       "is not a regular file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.read_from ? ", read from" : ""));
    clear();
    e2e::write_file(outside / "theirs", theirs);
    put("MESSAGES.DAT", interleaved());
    c.make(dir / c.name);
    std::optional<e2e::fifo_reader> reader;
    if (c.read_from) {
      reader.emplace(dir / c.name);
      ASSERT_TRUE(reader->open());
    }
    const auto before = e2e::files_in(dir.path());
    const auto r = run();
    const std::string line =
        std::string("\a\a") + c.name + " cannot be opened!\n";
    EXPECT_EQ(r.out, banner() + creating(0) + line + "\n");
    EXPECT_EQ(r.err,
              "vorndal: " + std::string(c.name) + ": " + c.reason + "\n");
    EXPECT_EQ(r.status, 100);
    auto expected = before;
    expected["000.NDX"] = kConf0;
    expect_files(expected);
    const auto left = e2e::files_in(outside.path());
    EXPECT_TRUE(left == (std::map<std::string, bytes>{{"theirs", theirs}}))
        << e2e::hex(left);
  }
}

// The message file may be a link: reading through one harms nothing.
TEST_F(Failure, MessageFileThroughALinkIsRead) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "links need privileges on Windows";
  }
  e2e::scratch_dir elsewhere;
  e2e::write_file(elsewhere / "big.dat", interleaved());
  std::filesystem::create_symlink(elsewhere / "big.dat", dir / "MESSAGES.DAT");
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(0) + creating(7) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "000.NDX")), e2e::hex(kConf0));
  EXPECT_EQ(
      e2e::hex(e2e::read_file(dir / "007.NDX")),
      e2e::hex({0x00, 0x00, 0x40, 0x82, 0x07, 0x00, 0x00, 0x20, 0x83, 0x07}));
}

}  // namespace

namespace {

// Writes b at block number n (from 1) of the file at path.
void put_block(const std::filesystem::path& path, std::uint64_t n,
               const bytes& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>((n - 1) * packet::kBlock));
  f.write(reinterpret_cast<const char*>(b.data()),
          static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(f.good());
}

// A sparse message file of 2^24 + 1 blocks: the opening block, then at block
// 2 a message of 9,999,999 blocks; the rest is for the test to place.
void sparse_past_block_2_to_24(const std::filesystem::path& path) {
  e2e::write_file(path, opening_block());
  std::filesystem::resize_file(
      path, (std::uint64_t{1} << 24) * packet::kBlock + packet::kBlock);
  put_block(path, 2, header(1, 9999999));
}

// A sparse 2 GiB message file whose headers reach past block 2^24, the last
// block number an MBF single holds exactly. The header at 2^24 is indexed;
// the next one stops the scan with a line and a status of its own.
TEST_F(Failure, HeaderPastBlock2To24) {
  const auto path = dir / "MESSAGES.DAT";
  sparse_past_block_2_to_24(path);
  put_block(path, 10000001, header(1, 6777215));
  put_block(path, 16777216, header(2, 1));
  put_block(path, 16777217, header(2, 1));
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(1) + creating(2) +
                       "\a\aMessage at block 16777217 is past block 16777216, "
                       "the last an index can point to!\n" +
                       "\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(
      e2e::hex(e2e::read_file(dir / "001.NDX")),
      e2e::hex({0x00, 0x00, 0x00, 0x82, 0x01, 0x81, 0x96, 0x18, 0x98, 0x01}));
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "002.NDX")),
            e2e::hex({0x00, 0x00, 0x00, 0x99, 0x02}));
}

// A ballot needs no record, so one past block 2^24 is no failure: the scan
// reaches the end as usual.
TEST_F(Failure, BallotPastBlock2To24IsNoError) {
  const auto path = dir / "MESSAGES.DAT";
  sparse_past_block_2_to_24(path);
  put_block(path, 10000001, header(1, 6777216));
  put_block(path, 16777217, packet::ballot(2));
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(1) + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      e2e::hex(e2e::read_file(dir / "001.NDX")),
      e2e::hex({0x00, 0x00, 0x00, 0x82, 0x01, 0x81, 0x96, 0x18, 0x98, 0x01}));
  EXPECT_FALSE(std::filesystem::exists(dir / "002.NDX"));
}

}  // namespace

namespace {

// A full disk, and new files that cannot be made (but the one that fills
// the empty 007.NDX): each failure is told once per index file and kind,
// no file that was never made is announced, and none is left behind
// empty; a file that was there keeps its bytes.
TEST_F(FailureTraced, FullDiskAndReadOnlyDirectory) {
  const bytes old = {};  // there, but empty: appended to
  const std::string cannot = " cannot be opened!\n";
  const std::string full = "Error writing output file!\a\n";
  const struct {
    const char* what;
    std::string fault;
    std::vector<std::filesystem::path> paths;
    std::string out;
    std::string err;  // one reason for each failure line
    int status;
    bytes left_in_007;
  } cases[] = {
      {"full disk",
       "writev:error=ENOSPC",
       // The new files' writes, the one for the old file among them.
       temporaries(dir, {"000", "007", "042"}),
       full + full + full,
       "vorndal: 000.NDX: No space left on device\n"
       "vorndal: 007.NDX: No space left on device\n"
       "vorndal: 042.NDX: No space left on device\n",
       101,
       old},
      {"read-only directory",
       "openat:error=EACCES",
       temporaries(dir, {"000", "042"}),
       "\a\a000.NDX" + cannot + "\a\a042.NDX" + cannot,
       "vorndal: 000.NDX: Permission denied\n"
       "vorndal: 042.NDX: Permission denied\n",
       100,
       concat({old,
               {0x00, 0x00, 0x40, 0x82, 0x07, 0x00, 0x00, 0x40, 0x83, 0x07}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", three_conferences());
    put("007.NDX", old);
    const auto r = run({.wrapper = e2e::inject_on(c.fault, c.paths)});
    EXPECT_EQ(r.out, banner() + c.out + "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    expect_files(
        {{"MESSAGES.DAT", three_conferences()}, {"007.NDX", c.left_in_007}});
  }
}

// Standard output on a full disk, or a pipe whose reader has gone: the index
// is built to the end all the same, and the status says that only the
// console failed.
TEST_F(Failure, ConsoleFailuresNeverStopTheIndex) {
  if (e2e::on_windows() || std::system("bash -c true") != 0) {
    GTEST_SKIP() << "needs bash, /dev/full and pipes that close";
  }
  constexpr unsigned kConfs = 3000;
  const bytes content = packet::spread_messages(kConfs, kConfs, 5);
  const auto expected = [&] {
    const auto [r, files] = e2e::run_elsewhere({{"MESSAGES.DAT", content}});
    EXPECT_EQ(r.status, 0);
    return files;
  }();
  const struct {
    const char* output;
    std::string reason;
  } cases[] = {{"> /dev/full", "No space left on device"},
               {"| head -c 50 > /dev/null", "Broken pipe"}};
  for (const auto& [output, reason] : cases) {
    SCOPED_TRACE(output);
    clear();
    put("MESSAGES.DAT", content);
    const std::string command =
        "cd '" + dir.path().string() + "' && bash -c '{ " + VORNDAL_BIN +
        " 2>err; echo $? >status; } " + output + "' </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const bytes status = e2e::read_file(dir / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "6\n");
    const bytes err = e2e::read_file(dir / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "vorndal: standard output: " + reason + "\n");
    std::filesystem::remove(dir / "status");
    std::filesystem::remove(dir / "err");
    const auto left = e2e::files_in(dir.path());
    EXPECT_EQ(left.size(), expected.size());
    EXPECT_TRUE(left == expected) << "the index is not complete";
  }
}

// With the directory unlisted, a name whose test fails (not "no such file")
// is no absent one: its conference gets the open-failure line and no twin.
// The test that fails is the name test itself, checked in the trace.
TEST_F(FailureTraced, FailedNameTestIsNoAbsence) {
  const bytes content = concat({opening_block(), header(10, 1), header(3, 1)});
  put("MESSAGES.DAT", content);
  put("010.ndx", {});
  e2e::scratch_dir trace;
  const std::string log = (trace / "log").string();
  // The listing's call on the directory, and the first name tested for
  // conference 10, by the name the tool gives it.
  auto wrapper =
      e2e::inject_on("getdents64:error=EIO", {dir.path(), "010.NDX"});
  wrapper.insert(wrapper.end(),
                 {"-e", "inject=newfstatat:error=EIO", "-o", log});
  const auto r = run({.wrapper = wrapper});
  EXPECT_EQ(r.out, banner() + "\a\aThe current directory cannot be listed!\n" +
                       "\a\a010.NDX cannot be opened!\n" + creating(3) + "\n");
  EXPECT_EQ(r.err,
            "vorndal: .: Input/output error\n"
            "vorndal: 010.NDX: Input/output error\n");
  EXPECT_EQ(r.status, 5);
  expect_files({{"MESSAGES.DAT", content},
                {"010.ndx", {}},
                {"003.NDX", {0x00, 0x00, 0x40, 0x82, 0x03}}});
  const bytes traced = e2e::read_file(log);
  EXPECT_NE(std::string(traced.begin(), traced.end())
                .find("newfstatat(AT_FDCWD, \"010.NDX\""),
            std::string::npos)
      << "the name test was not the call failed";
}

// With the directory unlisted, every name is found by testing its
// spellings: the lower-case control file is read, the personal index and
// conference 10's file are the lower-case ones there, conference 100 gets a
// new file of its own, never 0.NDX, and so does conference 0, whose file
// readers take only as 000.NDX: 0.NDX beside it is named.
TEST_F(FailureTraced, EveryNameFoundInAnUnlistedDirectory) {
  packet::header to_me;
  to_me.to = "Ann Smith";
  to_me.conf = 100;
  const bytes content = concat({opening_block(), header(10, 1),
                                packet::header_block(to_me), header(0, 1)});
  const bytes control =
      packet::control_dat("Ann Smith", {{0, "Main"}, {100, "Hundred"}});
  put("MESSAGES.DAT", content);
  put("control.dat", control);
  put("personal.ndx", {});
  put("010.ndx", {});
  put("0.NDX", {});
  const auto r = run({.wrapper = e2e::inject("getdents64:error=EIO")});
  EXPECT_EQ(r.out, banner() + "\a\aThe current directory cannot be listed!\n" +
                       creating(100) + creating(0) + "\n" +
                       e2e::left_alone({"0.NDX"}));
  EXPECT_EQ(r.status, 5);
  const bytes r100 = {0x00, 0x00, 0x40, 0x82, 0x64};
  expect_files({{"MESSAGES.DAT", content},
                {"control.dat", control},
                {"personal.ndx", r100},
                {"010.ndx", {0x00, 0x00, 0x00, 0x82, 0x0A}},
                {"0.NDX", {}},
                {"000.NDX", {0x00, 0x00, 0x00, 0x83, 0x00}},
                {"100.NDX", r100}});

  // With no personal index there, one is made, as in a listed directory.
  clear();
  put("MESSAGES.DAT", content);
  put("control.dat", control);
  const auto made = run({.wrapper = e2e::inject("getdents64:error=EIO")});
  EXPECT_EQ(made.status, 5);
  EXPECT_EQ(e2e::read_file(dir / "PERSONAL.NDX"), r100);
}

}  // namespace

namespace {

// Many records of a file that fails: its descriptor is closed again, so
// that a conference after it can still be indexed under a low limit of
// open files.
TEST_F(FailureTraced, FailedRecordsLeaveNoDescriptorOpen) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "needs FIFOs and a limit of open files";
  }
  constexpr int kFailed = 100;
  bytes content = opening_block();
  for (int i = 0; i < kFailed; ++i) {
    packet::append(content, header(7, 1));
  }
  packet::append(content, header(9, 1));
  const bytes old = {};  // there, but empty: appended to
  const struct {
    const char* what;
    bool fifo;  // else a regular 007.NDX whose writes fail
  } cases[] = {{"refused: a FIFO read from", true},
               {"writes that fail", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MESSAGES.DAT", content);
    std::optional<e2e::fifo_reader> reader;
    if (c.fifo) {
      ASSERT_TRUE(e2e::make_fifo(dir / "007.NDX"));
      reader.emplace(dir / "007.NDX");
      ASSERT_TRUE(reader->open());
    } else {
      put("007.NDX", old);
    }
    e2e::run_options options{.open_files_limit = 24};
    if (!c.fifo) {
      options.wrapper =
          e2e::inject_on("writev:error=ENOSPC", temporaries(dir, {"007"}));
    }
    const auto r = run(options);
    EXPECT_EQ(r.out, banner() +
                         (c.fifo ? "\a\a007.NDX cannot be opened!\n"
                                 : "Error writing output file!\a\n") +
                         creating(9) + "\n");
    EXPECT_EQ(r.status, c.fifo ? 100 : 101);
    EXPECT_EQ(e2e::hex(e2e::read_file(dir / "009.NDX")),
              e2e::hex({0x00, 0x00, 0x4C, 0x87, 0x09}));  // block 102
  }
}

// Each kind of failure of a slot's new file is told once, however many
// records it holds, with its own line and status; nothing is left of it,
// under its name or the temporary one.
TEST_F(FailureTraced, EachKindOfFailureOfAFileIsTold) {
  const bytes content = concat({opening_block(), header(7, 1), header(7, 1),
                                header(7, 1), header(7, 1)});
  const struct {
    const char* fault;  // on the new file's calls alone
    std::string out;
    int status;
  } cases[] = {
      {"openat:error=EACCES", "\a\a007.NDX cannot be opened!\n", 100},
      {"writev:error=ENOSPC", "Error writing output file!\a\n", 101},
      {"close:error=EIO", "Error closing output file!\a\n", 150},
      {"rename:error=EIO", "\a\a007.NDX cannot be replaced!\n", 103},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    clear();
    put("MESSAGES.DAT", content);
    const auto r =
        run({.wrapper = e2e::inject_on(c.fault, temporaries(dir, {"007"}))});
    EXPECT_EQ(r.out, banner() + c.out + "\n");
    EXPECT_EQ(r.status, c.status);
    expect_files({{"MESSAGES.DAT", content}});
  }
}

// Limits and kinds that met faults before: a write cut to 2 bytes under a
// file-size limit of 2 over an empty 007.NDX leaves it empty; 20 torn index
// files under a limit of 16 descriptors keep none open, so conference 30
// is indexed; a name that is no ASCII beside 007.NDX is no twin of it; and
// descriptor 0 closed at the start is no message file.
TEST_F(Failure, LimitsAndOddNames) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "needs file-size and descriptor limits, and POSIX names";
  }
  const bytes content = concat({opening_block(), header(7, 1), header(7, 1)});
  put("MESSAGES.DAT", content);
  put("007.NDX", {});
  // Its console files stay cut at 2 bytes too: only the index is read back.
  const auto cut = e2e::run_vorndal(dir.path(), {.file_size_limit = 2});
  EXPECT_EQ(cut.status, 101);
  expect_files({{"MESSAGES.DAT", content}, {"007.NDX", {}}});

  clear();
  bytes many = opening_block();
  for (std::uint16_t conf = 10; conf < 30; ++conf) {
    packet::append(many, header(conf, 1));
    put(std::to_string(conf) + ".NDX", {1, 2, 3});
  }
  packet::append(many, header(30, 1));
  put("MESSAGES.DAT", many);
  const auto torn = run({.open_files_limit = 16});
  EXPECT_EQ(torn.status, 102);
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "030.NDX")),
            e2e::hex(e2e::vorndal_record(30, 22)));

  clear();
  put("MESSAGES.DAT", content);
  put("007.NDX\xe9", {1, 2, 3});
  const auto odd = run();
  EXPECT_EQ(odd.out, banner() + creating(7) + "\n");
  EXPECT_EQ(odd.status, 0);
  EXPECT_EQ(e2e::read_file(dir / "007.NDX\xe9"), bytes({1, 2, 3}));

  clear();
  put("MESSAGES.DAT", content);
  const auto closed = run({.close_stdin = true});
  EXPECT_EQ(closed.out, banner() + creating(7) + "\n");
  EXPECT_EQ(closed.status, 0);
}

}  // namespace
