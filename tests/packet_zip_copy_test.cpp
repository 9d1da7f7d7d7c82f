// End-to-end tests of the packet zip's own bytes: every entry a rebuild
// keeps comes out byte for byte (its local record and central header, only
// the offset changed), whatever odd thing another system's zipper put in
// it; a zip whose directory disagrees with its entries is left alone; and
// the new packet is the tool's own file from its first byte to its rename,
// which loses no other writer's packet and leaves nothing when stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"
#include "zips.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::raw_spec;
using e2e::zip_entry;
using e2e::zip_layout;

const std::string kNothingReplaced = e2e::nothing_replaced();

// The packet's own files, as its producer zipped them.
std::vector<raw_spec> packet_specs() {
  const std::string welcome = "Welcome to the board\r\n";
  return {
      e2e::spec_of({"MESSAGES.DAT", packet::sample()}),
      e2e::spec_of({"CONTROL.DAT", packet::sample_control()}),
      e2e::spec_of({"TOREADER.EXT", packet::sample_toreader(), true}),
      e2e::spec_of({"WELCOME", bytes(welcome.begin(), welcome.end()), true})};
}

bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// A stored entry of name holding s.
raw_spec stored(const std::string& name, const std::string& s) {
  return e2e::spec_of({name, text(s), true});
}

// An extra field: its id, its size, its data.
bytes field(std::uint16_t id, const bytes& data) {
  bytes b;
  b.reserve(4 + data.size());
  for (const std::size_t v : {std::size_t{id}, data.size()}) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  for (const std::uint8_t x : data) {
    b.push_back(x);
  }
  return b;
}

bool is_index(const e2e::raw_entry& e) {
  return e.name.find('/') == std::string::npos &&
         (e.name.ends_with(".NDX") || e.name.ends_with(".ndx"));
}

// Every entry of before but the index entries is in after, in its order,
// with its central header (but its offset) and its local record byte for
// byte.
void expect_kept_as_they_were(const bytes& before, const bytes& after) {
  std::vector<e2e::raw_entry> was;
  for (const auto& e : e2e::raw_entries(before)) {
    if (!is_index(e)) {
      was.push_back(e);
    }
  }
  std::vector<e2e::raw_entry> is;
  for (const auto& e : e2e::raw_entries(after)) {
    if (!is_index(e)) {
      is.push_back(e);
    }
  }
  ASSERT_EQ(is.size(), was.size());
  for (std::size_t i = 0; i < was.size(); ++i) {
    SCOPED_TRACE(was[i].name);
    EXPECT_EQ(e2e::hex(is[i].central), e2e::hex(was[i].central));
    EXPECT_EQ(e2e::hex(is[i].local), e2e::hex(was[i].local));
  }
}

// What unzip -t and Python's zipfile say of the zip at path, where they
// are: each must take a rebuilt zip if it took the packet.
void expect_readers_take(const std::filesystem::path& path,
                         std::optional<bool> unzip_took,
                         std::optional<bool> python_took) {
  if (unzip_took.value_or(false)) {
    EXPECT_EQ(e2e::unzip_accepts(path), true) << "unzip -t refuses it";
  }
  if (python_took.value_or(false)) {
    EXPECT_EQ(e2e::python_accepts(path), true) << "zipfile refuses it";
  }
}

using PacketZipCopy = e2e::fixture;

// Whatever another system's zipper wrote, a rebuild copies it as it is: the
// packet's entries come out byte for byte, the new index entries are added,
// and the next run finds every file right.
TEST_F(PacketZipCopy, KeptEntriesAreCopiedByteForByte) {
  const std::string stub_text = "MZ\x90 a self-extractor's stub, not a zip";
  const bytes stub = text(stub_text);
  raw_spec unicode_path = stored("Gr??e.TXT", "hello\r\n");
  // Info-ZIP's Unicode path field: version 1, the name's CRC, a longer
  // name.
  unicode_path.central_extra = unicode_path.local_extra =
      field(0x7075, text("\x01\x12\x34\x56\x78Gr\xC3\xBC\xC3\x9F"
                         "e and more.TXT"));
  raw_spec flags = stored("FLAGS.TXT", "every flag but encryption's\r\n");
  flags.flags = 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0040 | 0x0080 | 0x0100 |
                0x0200 | 0x0400 | 0x1000 | 0x2000 | 0x4000 | 0x8000;
  raw_spec extra = stored("EXTRA.TXT", "unlike extra fields\r\n");
  extra.local_extra =
      bytes{0x55, 0x54, 0x09, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
  extra.central_extra = field(0x5455, {0x03, 1, 2, 3, 4});
  raw_spec dos_time = stored("TIME.TXT", "no such time\r\n");
  dos_time.time = 0xFFFF;  // 31:63:62
  dos_time.date = 0;       // month 0, day 0
  raw_spec versions = stored("VERSIONS.TXT", "made by OS/2 HPFS\r\n");
  versions.made_by = 0x063F;
  versions.needed = 63;
  versions.comment = "caf\xC3\xA9 in CP437 bytes that read as UTF-8";
  raw_spec folder = stored("files/", "a directory entry with data");
  folder.external = 040755UL << 16 | 0x10;
  raw_spec described = e2e::spec_of({"NEWS.TXT", text("streamed\r\n")});
  described.descriptor = true;
  raw_spec unsigned_descriptor = stored("NOTES.TXT", "streamed too\r\n");
  unsigned_descriptor.descriptor = true;
  unsigned_descriptor.descriptor_signed = false;
  // Past the window the local headers are read through: its descriptor is
  // read from further on.
  raw_spec large =
      e2e::spec_of({"LARGE.BIN", packet::random_packet(100000, 3, 9), true});
  large.descriptor = true;
  raw_spec utf8_twin = stored("TWIN.TXT", "the second of one name\r\n");
  utf8_twin.flags = 0x0800;

  const struct {
    const char* what;
    std::vector<raw_spec> more;
    zip_layout layout;
  } cases[] = {
      {"a stub its offsets leave out", {}, {.stub = stub}},
      {"a stub its offsets count (zip -A)",
       {},
       {.stub = stub, .offsets_count_stub = true}},
      {"a Unicode path field", {unicode_path}, {}},
      {"every flag bit", {flags}, {}},
      {"local extra fields unlike the central ones", {extra}, {}},
      {"invalid DOS times", {dos_time}, {}},
      {"odd versions and a comment", {versions}, {}},
      {"a directory entry that holds data", {folder}, {}},
      {"a NUL in a name", {stored(std::string("A\0B.TXT", 7), "nul\r\n")}, {}},
      {"CP437 names that read as UTF-8",
       {stored("caf\xC3\xA9.TXT", "no flag\r\n")},
       {.comment = "\xC9\xCD\xCD\xBB BBS \xC8\xCD\xCD\xBC"}},
      {"entries of one name, the second UTF-8",
       {stored("TWIN.TXT", "the first\r\n"), utf8_twin},
       {}},
      {"data descriptors", {described, unsigned_descriptor, large}, {}},
      {"an empty name and two '/' entries",
       {stored("", "no name"), stored("/", ""), stored("/", "")},
       {}},
      {"XMODEM padding after the end", {}, {.trailing = bytes(100, 0x1A)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    std::vector<raw_spec> entries = packet_specs();
    entries.insert(entries.begin() + 2, c.more.begin(), c.more.end());
    const bytes before = e2e::build_zip(entries, c.layout);
    put("P.QWK", before);
    const std::optional<bool> unzip_took = e2e::unzip_accepts(dir / "P.QWK");
    const std::optional<bool> python_took = e2e::python_accepts(dir / "P.QWK");
    const auto r = run({.args = {"P.QWK"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const bytes after = e2e::read_file(dir / "P.QWK");
    if (!c.layout.stub.empty()) {
      EXPECT_TRUE(std::equal(stub.begin(), stub.end(), after.begin()));
    }
    expect_kept_as_they_were(before, after);
    EXPECT_EQ(e2e::zip_comment(dir / "P.QWK"), c.layout.comment);
    expect_readers_take(dir / "P.QWK", unzip_took, python_took);
    const auto check = run({.args = {"--check", "P.QWK"}});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

// A central directory that disagrees with an entry's local header, or its
// data descriptor, leaves the packet as it is, whichever entry it is: a
// copy by the directory's word would lose or damage it.
TEST_F(PacketZipCopy, ADirectoryThatDisagreesIsRefused) {
  raw_spec streamed = e2e::spec_of({"NEWS.TXT", text("streamed\r\n")});
  streamed.descriptor = true;
  raw_spec renamed = stored("WELCOME", "Welcome\r\n");
  const struct {
    const char* what;
    std::vector<raw_spec> more;
    zip_layout layout;
    std::string entry;
  } cases[] = {
      {"a central size",
       {},
       {.central_differs = "MESSAGES.DAT", .central_size_plus = 1},
       "MESSAGES.DAT"},
      {"a central CRC",
       {},
       {.central_differs = "MESSAGES.DAT", .central_crc_xor = 0x10},
       "MESSAGES.DAT"},
      {"the CRC of an entry only copied",
       {},
       {.central_differs = "WELCOME", .central_crc_xor = 1},
       "WELCOME"},
      {"a data descriptor",
       {streamed},
       {.central_differs = "NEWS.TXT", .central_crc_xor = 1},
       "NEWS.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    std::vector<raw_spec> entries = packet_specs();
    entries.insert(entries.end(), c.more.begin(), c.more.end());
    const bytes before = e2e::build_zip(entries, c.layout);
    put("MYBBS.QWK", before);
    for (const std::string option : {"", "--check"}) {
      std::vector<std::string> args = {"MYBBS.QWK"};
      if (!option.empty()) {
        args.insert(args.begin(), option);
      }
      const auto r = run({.args = args});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, banner() + "\a\aMYBBS.QWK cannot be opened!\n" +
                           (option.empty() ? kNothingReplaced : ""));
      EXPECT_EQ(r.err,
                "vorndal: MYBBS.QWK: the zip's directory and its entry " +
                    c.entry + " disagree\n");
      expect_files({{"MYBBS.QWK", before}});
    }
  }

  // Headers that agree on a CRC the data does not have: the message file
  // cannot be read, and nothing is replaced.
  clear();
  std::vector<raw_spec> entries = packet_specs();
  entries[0].crc ^= 1;
  const bytes before = e2e::build_zip(entries);
  put("MYBBS.QWK", before);
  const auto r = run({.args = {"MYBBS.QWK"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.ends_with("\a\aMESSAGES.DAT cannot be read!\n\n" +
                              kNothingReplaced))
      << r.out;
  EXPECT_EQ(r.err,
            "vorndal: MESSAGES.DAT: its data is damaged: its size or CRC is "
            "not the one the zip's directory gives\n");
  expect_files({{"MYBBS.QWK", before}});
}

// 65,535 entries after the rebuild, with a comment and names twice over:
// the count is the one a 16-bit field cannot tell from zip64's mark, so the
// new zip has zip64's end records too, and every reader takes it.
TEST_F(PacketZipCopy, SixtyFiveThousandFiveHundredThirtyFiveEntries) {
  std::vector<raw_spec> entries = packet_specs();
  // The rebuild adds five index entries.
  while (entries.size() < 65535 - 5) {
    entries.push_back(stored(entries.size() % 2 == 0
                                 ? "SAME.TXT"
                                 : "F" + std::to_string(entries.size()),
                             ""));
  }
  const bytes before = e2e::build_zip(entries, {.comment = "MYBBS"});
  put("P.QWK", before);
  const std::optional<bool> unzip_took = e2e::unzip_accepts(dir / "P.QWK");
  const std::optional<bool> python_took = e2e::python_accepts(dir / "P.QWK");
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::zip_names(dir / "P.QWK").size(), 65535u);
  EXPECT_EQ(e2e::zip_comment(dir / "P.QWK"), "MYBBS");
  expect_readers_take(dir / "P.QWK", unzip_took, python_took);
  const auto again = run({.args = {"--check", "P.QWK"}});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// A packet its runner may not write to is left as it is, as zip leaves it.
TEST_F(PacketZipCopy, AReadOnlyPacket) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX modes";
  }
  // Root may write to any file: the run is another user's.
  std::vector<std::string> as_other;
  if (e2e::running_as_root()) {
    ASSERT_TRUE(e2e::set_mode(dir.path(), 0777));
    std::string why;
    as_other = e2e::as_another_user(dir.path(), why);
    if (as_other.empty()) {
      GTEST_SKIP() << why;
    }
  }
  const bytes before = e2e::build_zip(packet_specs());
  put("P.QWK", before);
  if (e2e::running_as_root()) {
    ASSERT_TRUE(e2e::set_owner(dir / "P.QWK", 5555, 5555));
  }
  ASSERT_TRUE(e2e::set_mode(dir / "P.QWK", 0444));
  const auto r = run({.args = {"P.QWK"}, .wrapper = as_other});
  EXPECT_EQ(r.status, 103);
  EXPECT_TRUE(
      r.out.ends_with("\a\aP.QWK cannot be replaced!\n\n" + kNothingReplaced))
      << r.out;
  EXPECT_EQ(r.err, "vorndal: P.QWK: is read-only: Permission denied\n");
  expect_files({{"P.QWK", before}});
  // With no write bit at all it is read-only for root too: the same rule
  // for its owner and anyone else.
  if (e2e::running_as_root()) {
    const auto root = run({.args = {"P.QWK"}});
    EXPECT_EQ(root.status, 103);
    EXPECT_EQ(root.err, "vorndal: P.QWK: is read-only\n");
    expect_files({{"P.QWK", before}});
  }
}

// Runs vorndal on P.QWK with the system call held held for a second on its
// way in, and meanwhile, once the new packet's temporary file is there,
// calls meanwhile.
class held_run : public e2e::fixture {
 protected:
  template <class Meanwhile>
  e2e::run_result run_held(const std::string& held, Meanwhile meanwhile,
                           const std::string& when = "delay_enter") {
    std::atomic<bool> done = false;
    std::atomic<bool> met = false;
    std::thread watcher([&] {
      const auto temp = dir / "~vorndal-zip-P.QWK.tmp";
      while (!done && !met) {
        std::error_code ec;
        if (std::filesystem::exists(
                std::filesystem::symlink_status(temp, ec))) {
          met = true;
          meanwhile();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto r = run({.args = {"P.QWK"},
                  .wrapper = e2e::inject(held + ":" + when + "=1000000")});
    done = true;
    watcher.join();
    EXPECT_TRUE(met) << "the new packet was never seen";
    return r;
  }
};

using PacketZipHeld = e2e::with_strace<held_run>;

// A link put in place of the new packet's name while it is written: the
// owner, mode and bytes go to the new packet by its descriptor, never to
// the link's target, and the link is not put in the packet's place.
TEST_F(PacketZipHeld, ALinkInPlaceOfTheNewPacket) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX links and owners";
  }
  e2e::scratch_dir elsewhere;
  const bytes secret = text("root's own\n");
  e2e::write_file(elsewhere / "secret", secret);
  ASSERT_TRUE(e2e::set_mode(elsewhere / "secret", 0600));
  const auto target = e2e::facts_of(elsewhere / "secret");
  const bytes before = e2e::build_zip(packet_specs());
  put("P.QWK", before);
  if (e2e::running_as_root()) {
    ASSERT_TRUE(e2e::set_owner(dir / "P.QWK", 1234, 4321));
  }
  ASSERT_TRUE(e2e::set_mode(dir / "P.QWK", 0644));
  const auto r = run_held("fchown", [&] {
    std::filesystem::create_symlink(elsewhere / "secret", dir / "link");
    std::filesystem::rename(dir / "link", dir / "~vorndal-zip-P.QWK.tmp");
  });
  EXPECT_EQ(r.status, 103) << r.out << r.err;
  EXPECT_EQ(r.err,
            "vorndal: P.QWK: the new packet ~vorndal-zip-P.QWK.tmp was "
            "replaced while it was written\n");
  const auto now = e2e::facts_of(elsewhere / "secret");
  EXPECT_EQ(now->owner, target->owner);
  EXPECT_EQ(now->group, target->group);
  EXPECT_EQ(now->mode, target->mode);
  EXPECT_EQ(e2e::read_file(elsewhere / "secret"), secret);
  EXPECT_EQ(e2e::read_file(dir / "P.QWK"), before);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "~vorndal-zip-P.QWK.tmp"));
}

// A packet that another writer (a mail door) moves into place while the
// run rebuilds the old one is the other writer's: it stays, the rebuild is
// dropped, and the run says another has the packet.
TEST_F(PacketZipHeld, APacketReplacedWhileItIsRebuilt) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX renames";
  }
  put("P.QWK", e2e::build_zip(packet_specs()));
  std::vector<raw_spec> others = packet_specs();
  others.pop_back();
  const bytes replacement = e2e::build_zip(others);
  const auto r = run_held("fsync", [&] {
    e2e::write_file(dir / "P.QWK.new", replacement);
    std::filesystem::rename(dir / "P.QWK.new", dir / "P.QWK");
  });
  EXPECT_EQ(r.status, 9) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "\a\aAnother run of vorndal is working on this packet!\n\n" +
      kNothingReplaced))
      << r.out;
  EXPECT_EQ(r.err, "vorndal: P.QWK: was replaced while it was being rebuilt\n");
  expect_files({{"P.QWK", replacement}});
}

// A packet changed where it is while the run rebuilds it, written in
// place by a door that truncates and writes, or made private by its
// owner: the change stands, the rebuild is dropped, and the run says
// another has the packet.
TEST_F(PacketZipHeld, APacketChangedWhileItIsRebuilt) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX modes and strace";
  }
  const bytes before = e2e::build_zip(packet_specs());
  std::vector<raw_spec> others = packet_specs();
  others.pop_back();
  const bytes door = e2e::build_zip(others);
  const struct {
    const char* what;
    bool written;  // else chmod 600
  } cases[] = {{"written in place", true}, {"made private", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("P.QWK", before);
    const auto was = e2e::facts_of(dir / "P.QWK");
    ASSERT_TRUE(was);
    const auto r = run_held("fsync", [&] {
      // Once the new packet is written and held at its sync: a write while
      // the old one is still read makes the copy fail (status 101) instead.
      for (int i = 0; i < 500 && !e2e::vorndal_held_in(dir.path(), "fsync");
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (c.written) {
        e2e::write_file(dir / "P.QWK", door);  // the same file, truncated
      } else {
        EXPECT_TRUE(e2e::set_mode(dir / "P.QWK", 0600));
      }
    });
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(
        "\a\aAnother run of vorndal is working on this packet!\n\n" +
        kNothingReplaced))
        << r.out;
    EXPECT_EQ(r.err,
              "vorndal: P.QWK: was changed while it was being rebuilt\n");
    expect_files({{"P.QWK", c.written ? door : before}});
    const auto facts = e2e::facts_of(dir / "P.QWK");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mode & 0777, c.written ? was->mode & 0777 : 0600U);
  }
}

// An interrupt while the new packet is written removes it and ends the run
// with its line and 128 + the signal's number; the packet is as it was.
TEST_F(PacketZipHeld, AnInterruptLeavesNothing) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX signals";
  }
  const bytes before = e2e::build_zip(packet_specs());
  const struct {
    int signal;
    const char* name;
  } cases[] = {{2, "SIGINT"}, {15, "SIGTERM"}, {1, "SIGHUP"}};  // POSIX's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    put("P.QWK", before);
    const auto r = run_held("fsync", [&] {
      EXPECT_TRUE(e2e::signal_vorndal_in(dir.path(), c.signal));
    });
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_TRUE(r.out.ends_with("\a\aInterrupted: P.QWK is as it was.\n"))
        << r.out;
    EXPECT_EQ(r.err, std::string("vorndal: P.QWK: ") + c.name + "\n");
    expect_files({{"P.QWK", before}});
  }
}

// Once the new packet has the name, an interrupt is held back until the
// run's lines are said and the directory synced, and then says that the
// new packet is in place; and an old packet that cannot be removed from
// under the new one's temporary name is named, the new one in place.
TEST_F(PacketZipHeld, AfterTheNewPacketTookTheName) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX signals and strace";
  }
  const bytes before = e2e::build_zip(packet_specs());
  put("P.QWK", before);
  ASSERT_EQ(run({.args = {"P.QWK"}}).status, 0);
  const bytes rebuilt = e2e::read_file(dir / "P.QWK");
  put("P.QWK", before);
  const auto r = run_held(
      "renameat2",
      [&] {
        // The exchange is done once P.QWK is the new packet.
        for (int i = 0; i < 5000 && e2e::read_file(dir / "P.QWK") == before;
             ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(e2e::signal_vorndal_in(dir.path(), 2));
      },
      "delay_exit");
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.out.find("Creating "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\a\aInterrupted: the new P.QWK is in place.\n"))
      << r.out;
  EXPECT_EQ(r.err, "vorndal: P.QWK: SIGINT\n");
  expect_files({{"P.QWK", rebuilt}});

  put("P.QWK", before);
  const auto left =
      run({.args = {"P.QWK"}, .wrapper = e2e::inject("unlink:error=EPERM")});
  EXPECT_EQ(left.status, 103);
  EXPECT_NE(left.out.find("Creating "), std::string::npos) << left.out;
  EXPECT_NE(left.out.find("\a\a~vorndal-zip-P.QWK.tmp cannot be removed!\n"),
            std::string::npos)
      << left.out;
  EXPECT_EQ(left.err,
            "vorndal: ~vorndal-zip-P.QWK.tmp: Operation not permitted\n");
  expect_files({{"P.QWK", rebuilt}, {"~vorndal-zip-P.QWK.tmp", before}});
}

// The new packet's temporary name: what holds it that the run may not
// remove (another user's file in a shared directory; here a directory)
// blocks nothing, the new packet made under a name of its own and that
// left as it is; where none can be made the name is told, the packet as it
// was; a packet name too long for the name to hold whole still rebuilds,
// under a name cut short.
TEST_F(PacketZipCopy, TheTemporaryName) {
  const bytes before = e2e::build_zip(packet_specs());
  put("P.QWK", before);
  ASSERT_EQ(run({.args = {"P.QWK"}}).status, 0);
  const bytes rebuilt = e2e::read_file(dir / "P.QWK");
  put("P.QWK", before);
  std::filesystem::create_directory(dir / "~vorndal-zip-P.QWK.tmp");
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_files({{"P.QWK", rebuilt}, {"~vorndal-zip-P.QWK.tmp", text("<dir>")}});
  std::filesystem::remove(dir / "~vorndal-zip-P.QWK.tmp");
  if (!e2e::on_windows() && !e2e::running_as_root()) {
    put("P.QWK", before);
    ASSERT_TRUE(e2e::set_mode(dir.path(), 0555));
    const auto shut = run({.args = {"P.QWK"}});
    ASSERT_TRUE(e2e::set_mode(dir.path(), 0755));
    EXPECT_EQ(shut.status, 101);
    EXPECT_TRUE(shut.err.starts_with("vorndal: ~vorndal-zip-P.QWK.tmp: "))
        << shut.err;
    EXPECT_TRUE(e2e::read_file(dir / "P.QWK") == before);
  }
  if (e2e::on_windows()) {
    return;  // paths of 260 characters at most
  }
  const std::string long_name = std::string(246, 'L') + ".QWK";
  put(long_name, before);
  std::filesystem::remove(dir / "P.QWK");
  const auto long_run = run({.args = {long_name}});
  EXPECT_EQ(long_run.status, 0) << long_run.out << long_run.err;
  EXPECT_EQ(e2e::files_in(dir.path()).size(), 1U);
  EXPECT_TRUE(e2e::zip_contents(dir / long_name).contains("PERSONAL.NDX"));
}

// What a run killed once the new packet had the name leaves, the old
// packet under the temporary name: a run that writes removes it, though it
// has nothing else to do, and --check names it.
TEST_F(PacketZipCopy, TheOldPacketOfAKilledRun) {
  put("P.QWK", e2e::build_zip(packet_specs()));
  ASSERT_EQ(run({.args = {"P.QWK"}}).status, 0);
  const bytes rebuilt = e2e::read_file(dir / "P.QWK");
  const bytes old = e2e::build_zip(packet_specs());
  put("~vorndal-zip-P.QWK.tmp", old);
  const auto checked = run({.args = {"--check", "P.QWK"}});
  EXPECT_EQ(checked.status, 0);
  EXPECT_NE(checked.out.find("~vorndal-zip-P.QWK.tmp was left by a stopped "
                             "run: a run without --check removes it.\n"),
            std::string::npos)
      << checked.out;
  expect_files({{"P.QWK", rebuilt}, {"~vorndal-zip-P.QWK.tmp", old}});
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("~vorndal-zip"), std::string::npos) << r.out;
  expect_files({{"P.QWK", rebuilt}});
}

}  // namespace

namespace {

using PacketZipOwnership = e2e::with_strace<e2e::fixture>;

// The new packet is made private (0600, never over an existing entry or
// through a link), and everything after is done by its descriptor: the
// owner and group, then the ACL that shuts some out, and only then the
// packet's wider mode; no call names it but the one that puts it in place.
// The ACL and mode come out as the packet's.
TEST_F(PacketZipOwnership, ByItsDescriptorAndTheACLFirst) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX owners, modes and ACLs";
  }
  put("P.QWK", e2e::build_zip(packet_specs()));
  if (e2e::running_as_root()) {
    ASSERT_TRUE(e2e::set_owner(dir / "P.QWK", 1234, 4321));
  }
  ASSERT_TRUE(e2e::set_mode(dir / "P.QWK", 0640));
  const std::string packet = (dir / "P.QWK").string();
  const bool acl =
      std::system(
          ("setfacl -m u:5555:--- '" + packet + "' 2>/dev/null").c_str()) ==
      0;  // NOLINT(cert-env33-c)
  const auto acl_of = [&] {
    const std::string out =
        (dir.path().parent_path() / (dir.path().filename().string() + ".acl"))
            .string();
    std::system(("getfacl -cp '" + packet + "' >'" + out + "' 2>/dev/null")
                    .c_str());  // NOLINT(cert-env33-c)
    const bytes b = e2e::read_file(out);
    std::filesystem::remove(out);
    return std::string(b.begin(), b.end());
  };
  const std::string acl_before = acl ? acl_of() : "";
  e2e::scratch_dir traced;
  auto wrapper = e2e::under_strace();
  wrapper.insert(wrapper.end(),
                 {"-o", (traced / "trace").string(), "-e",
                  "trace=openat,chown,fchown,lchown,fchownat,chmod,fchmod,"
                  "fchmodat,setxattr,lsetxattr,fsetxattr,rename,renameat2"});
  const auto r = run({.args = {"P.QWK"}, .wrapper = wrapper});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const bytes trace = e2e::read_file(traced / "trace");
  std::vector<std::string> calls;  // the new packet's, in order
  std::string fd;
  std::size_t at = 0;
  const std::string log(trace.begin(), trace.end());
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    const std::string call = line.substr(0, line.find('('));
    for (const char* by_name : {"chown", "lchown", "fchownat", "chmod",
                                "fchmodat", "setxattr", "lsetxattr"}) {
      EXPECT_NE(call, by_name) << line;
    }
    if (call == "openat" &&
        line.find("~vorndal-zip-P.QWK.tmp") != std::string::npos) {
      EXPECT_NE(line.find("O_CREAT|O_EXCL|O_NOFOLLOW"), std::string::npos)
          << line;
      EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
      fd = line.substr(line.rfind("= ") + 2);
      calls.push_back("open");
    } else if (!fd.empty() && line.starts_with(call + "(" + fd + ",")) {
      const bool the_acl =
          line.find("system.posix_acl_access") != std::string::npos;
      calls.push_back(the_acl ? "acl" : call);
    } else if (call == "renameat2") {
      calls.push_back("exchange");
    }
  }
  // The first fchmod makes it 0600 whatever the umask.
  std::vector<std::string> want = {"open", "fchmod", "fchown"};
  if (acl) {
    want.push_back("acl");
  }
  want.insert(want.end(), {"fchmod", "exchange"});
  EXPECT_EQ(calls, want) << log;
  const auto facts = e2e::facts_of(dir / "P.QWK");
  EXPECT_EQ(facts->mode & 0777, 0640U);
  if (acl) {
    EXPECT_EQ(acl_of(), acl_before);
  }
}

}  // namespace

namespace {

// The new packet's ACL is exactly the old one's: none inherited from the
// directory's default where the packet has none, and the packet's own kept
// where its attributes cannot be listed (as on some FUSE mounts; here
// flistxattr fails).
TEST_F(PacketZipOwnership, TheACLIsThePacketsAlone) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX ACLs";
  }
  const std::string where = dir.path().string();
  const std::string packet = (dir / "P.QWK").string();
  const auto sh = [](const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) ==
           0;  // NOLINT(cert-env33-c)
  };
  const auto acl_of = [&] {
    const std::filesystem::path out =
        dir.path().parent_path() / (dir.path().filename().string() + ".acl");
    sh("getfacl -cp '" + packet + "' >'" + out.string() + "'");
    const bytes b = e2e::read_file(out);
    std::filesystem::remove(out);
    return std::string(b.begin(), b.end());
  };
  if (!sh("setfacl -d -m u:5555:r-- '" + where + "'")) {
    GTEST_SKIP() << "no ACLs here (setfacl, Debian package acl)";
  }
  put("P.QWK", e2e::build_zip(packet_specs()));
  ASSERT_TRUE(sh("setfacl -b '" + packet + "'"));  // what put() inherited
  ASSERT_TRUE(e2e::set_mode(dir / "P.QWK", 0640));
  const std::string plain = acl_of();
  EXPECT_EQ(plain.find("5555"), std::string::npos) << plain;
  EXPECT_EQ(run({.args = {"P.QWK"}}).status, 0);
  EXPECT_EQ(acl_of(), plain) << "the directory's default ACL came in";

  ASSERT_TRUE(sh("setfacl -k '" + where + "'"));
  put("P.QWK", e2e::build_zip(packet_specs()));
  ASSERT_TRUE(sh("setfacl -m u:5555:---,g::--- '" + packet + "'"));
  const std::string own = acl_of();
  const auto r = run({.args = {"P.QWK"},
                      .wrapper = e2e::inject("flistxattr:error=EOPNOTSUPP")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(acl_of(), own) << "the packet's ACL was lost";
}

using PacketZipFallbacks = e2e::with_strace<e2e::fixture>;

// Where the system cannot copy in the kernel (another file system, a
// kernel without the call, a file system that refuses it), the kept bytes
// are copied by reads and writes: the new packet is byte for byte the one
// a run that could makes. Where the packet's attributes cannot be listed
// at all, it is left as it was, with its line; a file system that keeps
// none has none to keep. Where two names cannot be swapped in one step,
// the new packet is renamed into place, and a line says so.
TEST_F(PacketZipFallbacks, CopiesAndAttributesUnderFailedCalls) {
  const bytes before = e2e::build_zip(packet_specs());
  put("P.QWK", before);
  ASSERT_EQ(run({.args = {"P.QWK"}}).status, 0);
  const bytes clean = e2e::read_file(dir / "P.QWK");
  const struct {
    const char* fault;
    int status;
  } cases[] = {
      {"copy_file_range:error=EXDEV", 0},
      {"copy_file_range:error=EINVAL", 0},
      {"copy_file_range:error=ENOSYS", 0},
      {"copy_file_range:error=EOPNOTSUPP", 0},
      {"copy_file_range:error=EPERM", 0},
      {"copy_file_range:error=EXDEV:when=2+", 0},
      {"flistxattr:error=EOPNOTSUPP", 0},
      {"renameat2:error=EINVAL", 0},  // no swapping names in one step
      {"copy_file_range:error=EIO", 101},
      {"flistxattr:error=EIO", 103},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    clear();
    put("P.QWK", before);
    const auto r = run({.args = {"P.QWK"}, .wrapper = e2e::inject(c.fault)});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    expect_files({{"P.QWK", c.status == 0 ? clean : before}});
    if (c.status != 0) {
      EXPECT_TRUE(r.out.ends_with(kNothingReplaced)) << r.out;
    }
    EXPECT_EQ(r.out.find("P.QWK was put in place by a rename: this file "
                         "system cannot swap two names in one step.\n") !=
                  std::string::npos,
              std::string(c.fault).starts_with("renameat2"))
        << r.out;
  }
}

}  // namespace

namespace {

using PacketZipReaders = e2e::fixture;

// Zips every reader takes are taken here too: the last of two entries of
// one name is the one read (unzip -o, zipfile, bsdtar and 7z unpack it
// over the first, which is kept as it is); a modem's padding of more than
// 4 KiB after the end record; names made on MS-DOS with '\' between
// folders, a packet in one folder, its new entries in it as it spells it.
TEST_F(PacketZipReaders, ZipsEveryReaderTakes) {
  const bytes first = e2e::concat({packet::opening_block(), e2e::header(0, 1)});
  const bytes last = e2e::concat({packet::opening_block(), e2e::header(7, 1)});
  const bytes r7 = {0x00, 0x00, 0x00, 0x82, 0x07};

  put("TWO.QWK", e2e::build_zip({e2e::spec_of({"MESSAGES.DAT", first}),
                                 e2e::spec_of({"MESSAGES.DAT", last})}));
  auto r = run({.args = {"TWO.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto names = e2e::zip_names(dir / "TWO.QWK");
  EXPECT_EQ(names, (std::vector<std::string>{"MESSAGES.DAT", "MESSAGES.DAT",
                                             "007.NDX"}));

  clear();
  put("PAD.QWK", e2e::build_zip({e2e::spec_of({"MESSAGES.DAT", last})},
                                {.trailing = bytes(8192, 0x1A)}));
  r = run({.args = {"PAD.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::zip_contents(dir / "PAD.QWK").at("007.NDX"), r7);

  clear();
  raw_spec dos = e2e::spec_of({"SPOOL\\MESSAGES.DAT", last});
  dos.made_by = 0x0014;  // MS-DOS, 2.0
  put("DOS.QWK", e2e::build_zip({dos}));
  r = run({.args = {"DOS.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  names = e2e::zip_names(dir / "DOS.QWK");
  EXPECT_EQ(names, (std::vector<std::string>{"SPOOL\\MESSAGES.DAT",
                                             "SPOOL\\007.NDX"}));

  // A data descriptor whose CRC is not the directory's, which is the data's
  // (one only copied, whose data is not read, is refused: see
  // ADirectoryThatDisagreesIsRefused).
  clear();
  raw_spec streamed = e2e::spec_of({"MESSAGES.DAT", last});
  streamed.descriptor = true;
  streamed.descriptor_crc_xor = 0x5A5A5A5A;
  put("CRC.QWK", e2e::build_zip({streamed}));
  r = run({.args = {"CRC.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::zip_contents(dir / "CRC.QWK").at("007.NDX"), r7);
}

}  // namespace

namespace {

// An index entry longer than one piece of the memory index (65,536
// records): 70,000 one-block messages in 3 conferences, each conference's
// records in two pieces, deflated whole into the new entry: the same
// bytes a rebuild of the packet unpacked makes, which --check then finds.
TEST_F(PacketZipReaders, IndexEntriesOfManyPiecesDeflated) {
  bytes content = packet::opening_block();
  content.reserve(std::size_t{70001} * packet::kBlock);
  for (std::uint32_t i = 0; i < 70000; ++i) {
    packet::append(content, e2e::header(static_cast<std::uint16_t>(i % 3), 1));
  }
  const auto unpacked =
      e2e::run_elsewhere({{"MESSAGES.DAT", content}}, {.args = {"--fresh"}});
  ASSERT_EQ(unpacked.result.status, 0);
  ASSERT_TRUE(e2e::write_zip(dir / "BIG.QWK", {{"MESSAGES.DAT", content}}));
  const auto r = run({.args = {"BIG.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto inside = e2e::zip_contents(dir / "BIG.QWK");
  for (const char* name : {"000.NDX", "001.NDX", "002.NDX"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(inside.contains(name));
    EXPECT_TRUE(inside.at(name) == unpacked.files.at(name));
  }
  EXPECT_EQ(run({.args = {"--check", "BIG.QWK"}}).status, 0);
}

}  // namespace

namespace {

// A packet zipped with zip64 records, as Info-ZIP's zip -fz writes one
// (zip64 sizes in every local header, the zip64 end record and its
// locator): rebuilt with the records kept, readers take the new packet, and
// its index entries are what a rebuild of the packet unpacked makes.
TEST_F(PacketZipReaders, AZip64Packet) {
  if (e2e::on_windows() ||
      std::system("zip -v >/dev/null 2>&1 && unzip -v >/dev/null 2>&1") !=
          0) {  // NOLINT(cert-env33-c)
    GTEST_SKIP() << "needs Info-ZIP's zip and unzip (Debian packages zip, "
                    "unzip)";
  }
  const std::map<std::string, bytes> files = {
      {"MESSAGES.DAT", packet::sample()},
      {"CONTROL.DAT", packet::sample_control()}};
  for (const auto& [name, content] : files) {
    put(name, content);
  }
  const std::string zipping = "cd '" + dir.path().string() +
                              "' && zip -q -fz P.QWK MESSAGES.DAT CONTROL.DAT";
  ASSERT_EQ(std::system(zipping.c_str()), 0);  // NOLINT(cert-env33-c)
  for (const auto& entry : files) {
    std::filesystem::remove(dir / entry.first);
  }
  const auto unpacked = e2e::run_elsewhere(files, {.args = {"--fresh"}});
  ASSERT_EQ(unpacked.result.status, 0);
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const bytes after = e2e::read_file(dir / "P.QWK");
  const auto has = [&](std::initializer_list<std::uint8_t> sig) {
    return std::search(after.begin(), after.end(), sig.begin(), sig.end()) !=
           after.end();
  };
  EXPECT_TRUE(has({'P', 'K', 6, 6})) << "no zip64 end record";
  EXPECT_TRUE(has({'P', 'K', 6, 7})) << "no zip64 end locator";
  EXPECT_NE(e2e::unzip_accepts(dir / "P.QWK"), std::optional<bool>(false));
  EXPECT_NE(e2e::python_accepts(dir / "P.QWK"), std::optional<bool>(false));
  for (const auto& [name, content] : unpacked.files) {
    if (!name.ends_with(".NDX")) {
      continue;
    }
    SCOPED_TRACE(name);
    const std::string out =
        (dir.path().parent_path() / (dir.path().filename().string() + ".entry"))
            .string();
    const std::string unzipping = "unzip -p '" + (dir / "P.QWK").string() +
                                  "' " + name + " >'" + out + "'";
    ASSERT_EQ(std::system(unzipping.c_str()), 0);  // NOLINT(cert-env33-c)
    EXPECT_TRUE(e2e::read_file(out) == content);
    std::filesystem::remove(out);
  }
  EXPECT_EQ(run({.args = {"--check", "P.QWK"}}).status, 0);
}

}  // namespace
