// End-to-end tests of a packet zip named on the command line: its index
// entries rebuilt in place, in one step that cannot lose the packet, or
// checked; and damaged packets left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"
#include "zips.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::files_t;
using e2e::zip_entry;

const std::string kNothingReplaced = e2e::nothing_replaced();

// The packet's own files, as its producer zipped them.
std::vector<zip_entry> packet_entries() {
  const std::string welcome = "Welcome to the board\r\n";
  return {{"MESSAGES.DAT", packet::sample()},
          {"CONTROL.DAT", packet::sample_control()},
          {"TOREADER.EXT", packet::sample_toreader(), true},
          {"WELCOME", bytes(welcome.begin(), welcome.end()), true},
          {"news/007.NDX", bytes(5, 7)}};  // not at the top: no index file
}

// What --fresh prints and makes for the packet unpacked.
struct unpacked_rebuild {
  std::string out;
  files_t index;
};

unpacked_rebuild rebuild_unpacked() {
  files_t unpacked;
  for (const auto& e : packet_entries()) {
    if (e.name.find('/') == std::string::npos) {
      unpacked[e.name] = e.content;
    }
  }
  const auto [r, files] = e2e::run_elsewhere(unpacked, {.args = {"--fresh"}});
  EXPECT_EQ(r.status, 0);
  files_t index;
  for (const auto& [name, content] : files) {
    if (name.ends_with(".NDX")) {
      index[name] = content;
    }
  }
  return {r.out, index};
}

using PacketZip = e2e::fixture;
using PacketZipTraced = e2e::with_strace<PacketZip>;

// The rebuilt packet holds every other entry as it was, in its order; each
// conference's own index entry, under the name it had, in its place, with a
// clean rebuild's records; new ones after all, under this tool's names; the
// twins and stale entries gone, each told. With or without --fresh. The
// next run finds it right and leaves the packet as it is, and --check says
// all match.
TEST_F(PacketZip, RebuildsTheIndexInside) {
  const unpacked_rebuild clean = rebuild_unpacked();
  ASSERT_EQ(clean.index.size(), 5u);
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  const struct {
    const char* what;
    std::vector<zip_entry> index;             // the index entries it came with
    std::map<std::string, std::string> kept;  // a rebuild's name: the one kept
    std::vector<std::string> removed;
    std::string written;  // the lines of files written, if not a clean run's
  } cases[] = {
      {"no index entry", {}, {}, {}, {}},
      {"producers' spellings and stale entries",
       {{"0007.ndx", concat({old, old})},
        {"personal.ndx", old},
        {"099.NDX", old, true},
        {"7.NDX", old},
        {"000.NDX", old}},
       {{"007.NDX", "0007.ndx"}, {"PERSONAL.NDX", "personal.ndx"}},
       {"7.NDX", "099.NDX"},
       e2e::replacing("000.NDX") + e2e::replacing("0007.ndx") +
           e2e::creating(42) + e2e::creating(1001) +
           e2e::replacing("personal.ndx")},
  };
  for (const auto& c : cases) {
    for (const std::string option : {"", "--fresh"}) {
      SCOPED_TRACE(std::string(c.what) + " " + option);
      clear();
      std::vector<zip_entry> entries = packet_entries();
      entries.insert(entries.begin() + 2, c.index.begin(), c.index.end());
      ASSERT_TRUE(e2e::write_zip(dir / "MYBBS.QWK", entries, "MYBBS packet"));
      std::vector<std::string> args = {"MYBBS.QWK"};
      if (!option.empty()) {
        args.insert(args.begin(), option);
      }
      const auto r = run({.args = args});
      std::string removals;
      for (const std::string& name : c.removed) {
        removals += e2e::removing(name);
      }
      // The packet's personal.ndx points at no letter: not trusted, and
      // named as the packet spells it.
      const std::string dropped =
          c.removed.empty() ? "" : e2e::personal_dropped(1, "personal.ndx");
      const std::string lines =
          !c.written.empty()
              ? c.written
              : clean.out.substr(banner().size(),
                                 clean.out.size() - 1 - banner().size());
      EXPECT_EQ(r.out, banner() + dropped + lines + removals + "\n");
      EXPECT_EQ(r.status, 0);

      files_t want;
      std::vector<std::string> order;
      for (const auto& e : entries) {
        if (e.name.find('/') != std::string::npos ||
            (!e.name.ends_with("NDX") && !e.name.ends_with("ndx"))) {
          want[e.name] = e.content;
          order.push_back(e.name);
        } else if (std::find(c.removed.begin(), c.removed.end(), e.name) ==
                   c.removed.end()) {
          order.push_back(e.name);  // replaced in its place
        }
      }
      for (const auto& [name, content] : clean.index) {
        const auto kept = c.kept.find(name);
        const std::string as = kept != c.kept.end() ? kept->second : name;
        want[as] = content;
        if (std::find(order.begin(), order.end(), as) == order.end()) {
          order.push_back(as);
        }
      }
      const files_t got = e2e::zip_contents(dir / "MYBBS.QWK");
      EXPECT_TRUE(got == want) << e2e::hex(got) << "expected:\n"
                               << e2e::hex(want);
      EXPECT_EQ(e2e::zip_names(dir / "MYBBS.QWK"), order);
      EXPECT_EQ(e2e::zip_comment(dir / "MYBBS.QWK"), "MYBBS packet");
      EXPECT_EQ(e2e::files_in(dir.path()).size(), 1u) << "a file left beside";

      const bytes first = e2e::read_file(dir / "MYBBS.QWK");
      const auto written = std::filesystem::last_write_time(dir / "MYBBS.QWK");
      const auto again = run({.args = args});
      EXPECT_EQ(again.out, banner() + "\n" +
                               "Every index file was right already: nothing "
                               "was written.\n");
      EXPECT_EQ(again.status, 0);
      EXPECT_TRUE(e2e::read_file(dir / "MYBBS.QWK") == first)
          << "a second rebuild changed the packet's bytes";
      EXPECT_EQ(std::filesystem::last_write_time(dir / "MYBBS.QWK"), written);
      const auto check = run({.args = {"--check", "MYBBS.QWK"}});
      EXPECT_EQ(check.out, banner() + "5 index files match a rebuild's.\n");
      EXPECT_EQ(check.status, 0);
    }
  }
}

// A packet whose counts are short, so that the walk lands on message text:
// the zip's index is the directory's, no text indexed.
TEST_F(PacketZip, MessageTextIsNeverAHeader) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> headers;
  const bytes content = packet::short_counted(headers);
  const auto [unpacked, files] =
      e2e::run_elsewhere({{"MESSAGES.DAT", content}}, {.args = {"--fresh"}});
  ASSERT_EQ(unpacked.status, 0);
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", {{"MESSAGES.DAT", content}}));
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.out, unpacked.out);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e2e::zip_contents(dir / "P.QWK") == files)
      << e2e::hex(e2e::zip_contents(dir / "P.QWK"));
}

// Packets unzip takes that a strict reader would not: bytes after the end
// record (an XMODEM transfer pads a file to 128 bytes with 0x1A or NULs,
// other senders add lines of their own), and a zip written to a pipe, with
// data descriptors. Each is rebuilt, every entry kept, and the new one ends
// where a zip does.
TEST_F(PacketZip, BytesAfterTheEndRecord) {
  const unpacked_rebuild clean = rebuild_unpacked();
  const std::string signature = "\r\n-- sent by MYBBS --\r\n";
  const struct {
    const char* what;
    std::function<void(bytes&)> change;
  } cases[] = {
      {"XMODEM's 0x1A padding",
       [](bytes& b) { b.resize((b.size() / 128 + 1) * 128, 0x1A); }},
      {"NUL padding",
       [](bytes& b) { b.resize((b.size() / 128 + 1) * 128, 0); }},
      {"other bytes",
       [&](bytes& b) {
         b.insert(b.end(), signature.begin(), signature.end());
       }},
      {"a streamed zip (data descriptors), no bytes after",
       [](bytes& b) { b = e2e::streamed(b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", packet_entries()));
    bytes packet = e2e::read_file(dir / "P.QWK");
    c.change(packet);
    put("P.QWK", packet);
    const auto r = run({.args = {"P.QWK"}});
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(r.status, 0) << r.err;
    const files_t inside = e2e::zip_contents(dir / "P.QWK");
    for (const auto& e : packet_entries()) {
      EXPECT_TRUE(inside.contains(e.name) && inside.at(e.name) == e.content)
          << e.name;
    }
    for (const auto& [name, content] : clean.index) {
      EXPECT_TRUE(inside.contains(name) && inside.at(name) == content) << name;
    }
    const bytes rebuilt = e2e::read_file(dir / "P.QWK");
    ASSERT_GE(rebuilt.size(), 22U);
    EXPECT_EQ(rebuilt[rebuilt.size() - 22], 'P');  // the end record, last
    EXPECT_NE(e2e::unzip_accepts(dir / "P.QWK"), std::optional(false));
    const auto check = run({.args = {"--check", "P.QWK"}});
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// An archive comment that is no UTF-8, a BBS's CP437 banner, is kept byte
// for byte.
TEST_F(PacketZip, ACommentInAnyEncodingIsKept) {
  const std::string banner_bytes = "\xC9\xCD\xCD\xBB MYBBS \xB0\xB1\xB2\xDB";
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", packet_entries(), banner_bytes));
  ASSERT_EQ(e2e::zip_comment(dir / "P.QWK"), banner_bytes);
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::zip_comment(dir / "P.QWK"), banner_bytes);
  EXPECT_TRUE(e2e::zip_contents(dir / "P.QWK").contains("000.NDX"));
  EXPECT_NE(e2e::unzip_accepts(dir / "P.QWK"), std::optional(false));
  const auto check = run({.args = {"--check", "P.QWK"}});
  EXPECT_EQ(check.status, 0) << check.out;
}

// Every other entry is copied as it is: its bytes in a method this tool
// cannot inflate (implode, LZMA), its flags (a UTF-8 name's too, and a CP437
// name without), and its DOS date and time, even one in the hour that daylight
// saving skips where the tool runs. The new index entries take the message
// file's date and time.
TEST_F(PacketZip, EveryOtherEntryIsCopiedAsItIs) {
  const std::string text = "not compressed at all, but copied as it is\r\n";
  std::vector<zip_entry> entries = packet_entries();
  entries.push_back({"IMPLODE.TXT", bytes(text.begin(), text.end()), true});
  entries.push_back({"LZMA.TXT", bytes(text.begin(), text.end()), true});
  const std::string utf8_name =
      "Gr\xC3\xBC\xC3\x9F"
      "e.TXT";
  const std::string cp437_name =
      "Gr\x84\x8E"
      "e.TXT";
  entries.push_back({utf8_name, bytes(text.begin(), text.end())});
  entries.push_back({cp437_name, bytes(text.begin(), text.end())});
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  bytes zip = e2e::read_file(dir / "P.QWK");
  // 2026-03-08 02:30:00, a time that does not exist in New York.
  constexpr std::uint16_t kSkippedTime = (2 << 11) | (30 << 5);
  constexpr std::uint16_t kSkippedDate = ((2026 - 1980) << 9) | (3 << 5) | 8;
  std::vector<e2e::raw_entry> before = e2e::raw_entries(zip);
  for (e2e::raw_entry& e : before) {
    if (e.name == "IMPLODE.TXT") {
      e.method = 6;  // imploded, with an 8K dictionary and 3 trees
      e.flags |= 6;
    } else if (e.name == "LZMA.TXT") {
      e.method = 14;  // LZMA, with an end marker
      e.flags |= 2;
    } else if (e.name == utf8_name) {
      e.flags |= 0x800;  // its name is UTF-8
    } else if (e.name == "WELCOME" || e.name == "MESSAGES.DAT") {
      e.time = kSkippedTime;
      e.date = kSkippedDate;
    }
    e2e::set_raw_entry(zip, e);
  }
  put("P.QWK", zip);
  const auto r =
      run({.args = {"P.QWK"}, .env = {{"TZ", "EST5EDT,M3.2.0,M11.1.0"}}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<e2e::raw_entry> others;
  for (const e2e::raw_entry& e :
       e2e::raw_entries(e2e::read_file(dir / "P.QWK"))) {
    if (e.name.ends_with(".NDX") && !e.name.starts_with("news/")) {
      EXPECT_EQ(e.time, kSkippedTime) << e.name;
      EXPECT_EQ(e.date, kSkippedDate) << e.name;
    } else {
      others.push_back(e);
    }
  }
  EXPECT_EQ(others, before);
  const auto check = run({.args = {"--check", "P.QWK"}});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// An index entry in a method this tool cannot inflate cannot be compared:
// --check says so, with the reason (status 100); a rebuild, which needs
// none of its records, replaces it.
TEST_F(PacketZip, AnIndexEntryInAMethodThisToolCannotRead) {
  std::vector<zip_entry> entries = packet_entries();
  entries.push_back({"000.NDX", bytes(10, 0), true});
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  bytes zip = e2e::read_file(dir / "P.QWK");
  for (e2e::raw_entry& e : e2e::raw_entries(zip)) {
    if (e.name == "000.NDX") {
      e.method = 14;  // LZMA
      e2e::set_raw_entry(zip, e);
    }
  }
  put("P.QWK", zip);
  const auto check = run({.args = {"--check", "P.QWK"}});
  EXPECT_NE(check.out.find("\a\a000.NDX cannot be opened!\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.err.find("vorndal: 000.NDX: "), std::string::npos)
      << check.err;
  EXPECT_EQ(check.status, 100);
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(run({.args = {"--check", "P.QWK"}}).status, 0);
}

// Entries of one name, as unzip takes them: other files' are kept, each as
// it was, in its place; of an index file's, the rebuild keeps one, the
// first, and removes the others.
TEST_F(PacketZip, EntriesOfOneName) {
  const unpacked_rebuild clean = rebuild_unpacked();
  const std::string second = "and welcome again\r\n";
  std::vector<zip_entry> entries = packet_entries();
  entries.push_back({"WELCOMA", bytes(second.begin(), second.end()), true});
  entries.push_back({"000.NDX", bytes(5, 1)});
  entries.push_back({"000.NDY", bytes(5, 2)});
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  bytes zip = e2e::read_file(dir / "P.QWK");
  std::vector<e2e::raw_entry> before = e2e::raw_entries(zip);
  for (e2e::raw_entry& e : before) {
    if (e.name == "WELCOMA" || e.name == "000.NDY") {
      e.name.back() = e.name == "WELCOMA" ? 'E' : 'X';
      e2e::set_raw_entry(zip, e);
    }
  }
  put("P.QWK", zip);
  const std::vector<std::string> made = e2e::zip_names(dir / "P.QWK");
  ASSERT_EQ(std::count(made.begin(), made.end(), "WELCOME"), 2);
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(e2e::removing("000.NDX")), std::string::npos) << r.out;
  std::vector<e2e::raw_entry> kept;
  std::vector<std::string> names;
  for (const e2e::raw_entry& e :
       e2e::raw_entries(e2e::read_file(dir / "P.QWK"))) {
    names.push_back(e.name);
    if (!e.name.ends_with(".NDX") || e.name.starts_with("news/")) {
      kept.push_back(e);
    }
  }
  std::vector<e2e::raw_entry> want;
  for (const e2e::raw_entry& e : before) {
    if (!e.name.ends_with(".NDX") || e.name.starts_with("news/")) {
      want.push_back(e);
    }
  }
  EXPECT_EQ(kept, want);
  EXPECT_EQ(std::count(names.begin(), names.end(), "000.NDX"), 1);
  EXPECT_EQ(e2e::zip_contents(dir / "P.QWK").at("000.NDX"),
            clean.index.at("000.NDX"));
  EXPECT_NE(e2e::unzip_accepts(dir / "P.QWK"), std::optional(false));
  const auto again = run({.args = {"P.QWK"}});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("nothing was written"), std::string::npos)
      << again.out;
}

// --check names the entries that differ and writes nothing.
TEST_F(PacketZip, CheckSaysWhatDiffers) {
  const unpacked_rebuild clean = rebuild_unpacked();
  std::vector<zip_entry> entries = packet_entries();
  for (const auto& [name, content] : clean.index) {
    entries.push_back({name, content});
  }
  entries.push_back({"0007.ndx", clean.index.at("007.NDX")});
  for (auto& e : entries) {
    if (e.name == "007.NDX") {
      e.content = concat({e.content, e.content});
    }
  }
  ASSERT_TRUE(e2e::write_zip(dir / "MYBBS.QWK", entries));
  const files_t before = e2e::files_in(dir.path());
  const auto r = run({.args = {"--check", "MYBBS.QWK"}});
  EXPECT_EQ(r.out, banner() +
                       "0007.ndx: not a rebuild's; a rebuild removes it\n"
                       "007.NDX: 4 records, a rebuild's 2; the first to "
                       "differ is record 3\n" +
                       e2e::check_differs(2));
  EXPECT_EQ(r.status, 1);
  expect_files(before);
}

// Whatever is wrong with the packet, it is left byte for byte as it was, no
// file is left beside it, and the line says why.
TEST_F(PacketZip, BadPacketsAreLeftAsTheyWere) {
  const auto write = [](const std::filesystem::path& at,
                        const std::vector<zip_entry>& entries) {
    EXPECT_TRUE(e2e::write_zip(at, entries));
    return e2e::read_file(at);
  };
  e2e::scratch_dir made;
  const bytes good = write(made / "good", packet_entries());
  bytes truncated(good.begin(),
                  good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<zip_entry> without = packet_entries();
  without.erase(without.begin());
  bytes corrupt = good;  // MESSAGES.DAT's deflated bytes, the first entry's
  for (std::size_t at = 120; at < 160; ++at) {
    corrupt[at] ^= 0x5A;
  }
  // As for a packet directory: whatever stops the run, the same last line.
  const std::string cannot =
      "\a\aMYBBS.QWK cannot be opened!\n" + kNothingReplaced;
  struct bad {
    const char* what;
    bytes packet;
    std::string out;  // after the banner
    int status;
    std::string reason = "";  // the start of it, if given
  };
  std::vector<bad> cases = {
      // A file that is no zip has no index to replace: no verdict.
      {"not a zip", packet::sample(), "\a\aMYBBS.QWK is no packet zip!\n", 2,
       "vorndal: MYBBS.QWK: Not a zip archive"},
      // Told apart: the user has a packet, damaged on its way.
      {"a truncated zip", truncated, cannot, 2,
       "vorndal: MYBBS.QWK: a zip archive cut short or damaged"},
      {"no MESSAGES.DAT", write(made / "without", without),
       "\a\aMESSAGES.DAT cannot be opened!\n" + kNothingReplaced, 2},
      {"a corrupt deflate stream", corrupt,
       "\a\aMESSAGES.DAT cannot be read!\n\n" + kNothingReplaced, 3},
  };
  {
    // MESSAGES.DAT's data inflates past the size its directory gives, or
    // its compressed size cuts its deflate stream short.
    std::vector<e2e::raw_spec> longer;
    for (const zip_entry& e : packet_entries()) {
      longer.push_back(e2e::spec_of(e));
    }
    std::vector<e2e::raw_spec> cut = longer;
    longer[0].size -= 128;
    cut[0].data.resize(cut[0].data.size() / 2);
    const std::string unread =
        "\a\aMESSAGES.DAT cannot be read!\n\n" + kNothingReplaced;
    cases.push_back({"data longer than its directory says",
                     e2e::build_zip(longer), unread, 3,
                     "vorndal: MESSAGES.DAT: its data is longer than"});
    cases.push_back({"a deflate stream cut short", e2e::build_zip(cut), unread,
                     3, "vorndal: MESSAGES.DAT: its data ends early"});
  }
  {
    std::vector<zip_entry> secret = packet_entries();
    secret[3].encrypted = true;
    cases.push_back(
        {"an encrypted entry", write(made / "secret", secret), cannot, 2});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    put("MYBBS.QWK", c.packet);
    const auto r = run({.args = {"MYBBS.QWK"}});
    EXPECT_TRUE(r.out.starts_with(banner())) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
    EXPECT_TRUE(r.err.starts_with(c.reason)) << r.err;
    EXPECT_EQ(r.status, c.status);
    expect_files({{"MYBBS.QWK", c.packet}});
  }
}

// A packet zip behind a link the user names is rebuilt where it is, and the
// link stays a link; a directory of packet zips with no message file gets a
// line naming them, as the command to try.
TEST_F(PacketZip, ALinkTheUserNamesAndADirectoryOfZips) {
  std::filesystem::create_directory(dir / "store");
  ASSERT_TRUE(e2e::write_zip(dir / "store" / "MYBBS.QWK", packet_entries()));
  put("store/notes.txt", {'h', 'i'});
  // One zip is named; several are a pattern for the shell to expand, where
  // it takes in nothing but zips (on Windows, where no shell does, and
  // else, they are named).
  const struct {
    const char* more;  // another zip put there, if any
    std::string hint;
  } cases[] = {
      {nullptr, "a packet zip: try vorndal store/MYBBS.QWK"},
      {"OTHER.QWK", e2e::on_windows()
                        ? "2 packet zips: try vorndal store/MYBBS.QWK "
                          "store/OTHER.QWK"
                        : "2 packet zips: try vorndal store/*.QWK"},
      {"more.zip",
       "3 packet zips: try vorndal store/MYBBS.QWK store/OTHER.QWK "
       "store/more.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    if (c.more != nullptr) {
      ASSERT_TRUE(e2e::write_zip(dir / "store" / c.more, packet_entries()));
    }
    const auto r = run({.args = {"store"}});
    EXPECT_EQ(r.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n" +
                         "This directory holds " + c.hint + "\n");
    // The reason names the file by the path given; its words are the
    // system's.
    EXPECT_TRUE(r.err.starts_with("vorndal: store/MESSAGES.DAT: ")) << r.err;
    EXPECT_EQ(r.status, 2);
  }
  // The hint keeps the command's options, and a .QWK that is no zip keeps
  // the pattern out.
  std::filesystem::remove(dir / "store" / "more.zip");
  put("store/BAD.QWK", {'n', 'o'});
  const auto kept = run({.args = {"--check", "store"}});
  EXPECT_TRUE(kept.out.ends_with(
      "This directory holds 2 packet zips: try vorndal --check "
      "store/MYBBS.QWK store/OTHER.QWK\n"))
      << kept.out;
  std::filesystem::remove(dir / "store" / "BAD.QWK");
  std::filesystem::remove(dir / "store" / "OTHER.QWK");
  // A zip there that cannot be read is not offered.
  if (e2e::have_strace()) {
    ASSERT_TRUE(e2e::write_zip(dir / "store" / "AAA.QWK", packet_entries()));
    const auto unread =
        run({.args = {"store"},
             .wrapper = e2e::inject_on("openat:error=EACCES", {"AAA.QWK"})});
    EXPECT_TRUE(unread.out.ends_with(
        "This directory holds a packet zip: try vorndal store/MYBBS.QWK\n"))
        << unread.out;
    std::filesystem::remove(dir / "store" / "AAA.QWK");
  }
  // A path that names an unpacked packet's own file is its directory's.
  std::filesystem::create_directory(dir / "md");
  put("md/MESSAGES.DAT", packet::sample());
  for (const char* option : {"", "--fresh"}) {
    std::vector<std::string> args = {"md/MESSAGES.DAT"};
    if (*option != '\0') {
      args.insert(args.begin(), option);
    }
    const auto file = run({.args = args});
    EXPECT_EQ(file.out, banner() + "\a\amd/MESSAGES.DAT is no packet zip!\n" +
                            "MESSAGES.DAT is a file of the packet unpacked "
                            "there: try vorndal " +
                            (*option != '\0' ? std::string(option) + " " : "") +
                            "md\n");
    EXPECT_EQ(file.status, 2);
  }
  // A path given with its separator keeps it, once.
  const auto slash = run({.args = {"store/"}});
  EXPECT_EQ(slash.out, banner() + "\a\aMESSAGES.DAT cannot be opened!\n" +
                           "This directory holds a packet zip: try vorndal "
                           "store/MYBBS.QWK\n");
  // On POSIX a backslash ends no name: a directory "zips\" is "zips\/".
  if (!e2e::on_windows()) {
    std::filesystem::create_directory(dir / "zips\\");
    ASSERT_TRUE(e2e::write_zip(dir / "zips\\" / "MYBBS.QWK", packet_entries()));
    const auto odd = run({.args = {"zips\\"}});
    EXPECT_TRUE(odd.out.ends_with(
        "This directory holds a packet zip: try vorndal zips\\/MYBBS.QWK\n"))
        << odd.out;
  }
  if (e2e::on_windows()) {
    return;  // links need privileges there
  }
  std::filesystem::create_symlink("store/MYBBS.QWK", dir / "link.QWK");
  const unpacked_rebuild clean = rebuild_unpacked();
  for (const std::string mode : {"", "--fresh", "--check"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"link.QWK"};
    if (!mode.empty()) {
      args.insert(args.begin(), mode);
    }
    const auto linked = run({.args = args});
    EXPECT_EQ(linked.status, 0) << linked.out << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.QWK"));
    const files_t inside = e2e::zip_contents(dir / "store" / "MYBBS.QWK");
    for (const auto& [name, content] : clean.index) {
      EXPECT_TRUE(inside.contains(name) && inside.at(name) == content) << name;
    }
    EXPECT_EQ(e2e::files_in(dir / "store").size(), 2U);
  }
}

// A huge CONTROL.DAT or TOREADER.EXT (here 32 MiB of NULs each, stored, so
// that each read of it is a read of the packet) is read no further than its
// first line, cut at 64 KiB: a few reads of the packet, where reading them
// to their end would take a thousand.
TEST_F(PacketZipTraced, HugeControlEntriesAreNotReadToTheirEnd) {
  std::vector<zip_entry> entries = packet_entries();
  for (const std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    entries[i].content = bytes(std::size_t{32} << 20, 0);
    entries[i].stored = true;
  }
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  e2e::scratch_dir trace;
  std::vector<std::string> wrapper = e2e::under_strace();
  wrapper.insert(wrapper.end(),
                 {"-e", "trace=read", "-o", (trace / "reads").string(), "-P",
                  (dir / "P.QWK").string()});
  const auto r = run({.args = {"--check", "P.QWK"}, .wrapper = wrapper});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // no index entry yet
  const bytes log = e2e::read_file(trace / "reads");
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 100);
}

// A write, a sync or the rename that fails, or a read of the packet: the
// packet is byte for byte as it was, and no file is left beside it.
TEST_F(PacketZipTraced, AFailedRebuildLeavesThePacket) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "needs a file-size limit";
  }
  // Large enough that its message file takes many reads.
  std::vector<zip_entry> entries = packet_entries();
  entries[0].content = packet::random_packet(1 << 20, 60, 4);
  e2e::scratch_dir made;
  ASSERT_TRUE(e2e::write_zip(made / "packet", entries));
  // No file may grow past the old packet's size: the new one, which adds
  // the index, cannot be written, and the console's files fit.
  const std::size_t old_size = e2e::read_file(made / "packet").size();
  const struct {
    const char* what;
    e2e::run_options options;
    std::string line;
    int status;
  } cases[] = {
      // The console's own files stay below the limit; the new packet not.
      {"a full disk",
       {.file_size_limit = old_size},
       "Error writing output file!\a\n",
       101},
      {"fsync",
       {.wrapper = e2e::inject("fsync:error=EIO")},
       "\a\aThe new packet cannot be written to disk!\n",
       104},
      // The one step that puts the new packet in place.
      {"the exchange",
       {.wrapper = e2e::inject("renameat2:error=EIO")},
       "\a\aMYBBS.QWK cannot be replaced!\n",
       103},
      // Every read of the packet from the fourth on: past its directory
      // and local headers, into the message file's entry.
      {"the later reads",
       {.wrapper =
            e2e::inject_on("pread64:error=EIO:when=4+", {dir / "MYBBS.QWK"})},
       "",
       0},
      {"the first read",
       {.wrapper =
            e2e::inject_on("pread64:error=EIO:when=1", {dir / "MYBBS.QWK"})},
       "\a\aMYBBS.QWK cannot be opened!\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    ASSERT_TRUE(e2e::write_zip(dir / "MYBBS.QWK", entries));
    const files_t before = e2e::files_in(dir.path());
    auto options = c.options;
    options.args = {"MYBBS.QWK"};
    const auto r = run(options);
    EXPECT_NE(r.status, 0);
    if (c.status == 2) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, banner() + c.line + kNothingReplaced);
    } else if (!c.line.empty()) {
      // The packet's lines, the empty line that ends them, the verdict.
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(r.out.ends_with(c.line + "\n" + kNothingReplaced)) << r.out;
    } else if (r.status != 2) {
      EXPECT_TRUE(r.out.ends_with(kNothingReplaced)) << r.out;
    }
    expect_files(before);
  }
}

}  // namespace

namespace {

using PacketZipOwned = e2e::with_strace<PacketZip>;

// The new packet is its owner's from its first byte: while it is being
// written, no one but the runner may read it (seen from another thread as
// it appears); then it gets the packet's owner, group and mode, never a
// setuid or setgid bit, and its extended attributes (as root only can a
// packet be someone else's; the rest holds for anyone).
TEST_F(PacketZipOwned, TheNewPacketIsPrivateThenTheOwners) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX owners and modes";
  }
  std::vector<zip_entry> entries = packet_entries();
  entries[0].content = packet::random_messages(20000, 60, 3);
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  const bool root = e2e::running_as_root();
  const long owner = root ? 1234 : e2e::facts_of(dir / "P.QWK")->owner;
  const long group = root ? 4321 : e2e::facts_of(dir / "P.QWK")->group;
  ASSERT_TRUE(e2e::set_owner(dir / "P.QWK", owner, group));
  ASSERT_TRUE(e2e::set_mode(dir / "P.QWK", root ? 04750 : 0640));
  const bool attributes = e2e::set_attribute(dir / "P.QWK", "origin", "mail");

  std::atomic<bool> done = false;
  std::atomic<unsigned> seen = 0;    // temporary files met
  std::atomic<unsigned> shared = 0;  // of them, readable by others
  std::thread watcher([&] {
    while (!done) {
      std::error_code ec;
      for (const auto& e :
           std::filesystem::directory_iterator(dir.path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("~vorndal-")) {
          if (const auto facts = e2e::facts_of(e.path())) {
            ++seen;
            if ((facts->mode & 077) != 0 && facts->owner != owner) {
              ++shared;
            }
          }
        }
      }
    }
  });
  // Each write made slow, so that the new file is there to be seen.
  const auto r =
      run({.args = {"P.QWK"}, .wrapper = e2e::inject("write:delay_exit=3000")});
  done = true;
  watcher.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GT(seen, 0U) << "the new packet was never seen being written";
  EXPECT_EQ(shared, 0U) << "others could read the new packet";
  const auto facts = e2e::facts_of(dir / "P.QWK");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->owner, owner);
  EXPECT_EQ(facts->group, group);
  EXPECT_EQ(facts->mode, root ? 0750U : 0640U);
  if (attributes) {
    EXPECT_EQ(e2e::attribute_of(dir / "P.QWK", "origin"), "mail");
  }
  if (!root) {
    GTEST_SKIP() << "the owner and group of another user's packet, and the "
                    "setuid bit, need root";
  }

  // Someone else, who may write the directory and the packet but cannot
  // give a file to the packet's owner: the packet stays as it is, and a
  // line says why.
  ASSERT_TRUE(e2e::set_mode(dir.path(), 0777));
  std::string why;
  const std::vector<std::string> as_other =
      e2e::as_another_user(dir.path(), why);
  if (as_other.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", packet_entries()));
  ASSERT_TRUE(e2e::set_owner(dir / "P.QWK", owner, group));
  ASSERT_TRUE(e2e::set_mode(dir / "P.QWK", 0666));
  const bytes before = e2e::read_file(dir / "P.QWK");
  const auto other = run({.args = {"--fresh", "P.QWK"}, .wrapper = as_other});
  EXPECT_EQ(other.status, 103) << other.out << other.err;
  EXPECT_TRUE(other.out.ends_with("\a\aP.QWK cannot be replaced!\n\n" +
                                  kNothingReplaced))
      << other.out;
  EXPECT_EQ(other.err,
            "vorndal: P.QWK: its owner and group cannot be kept: Operation "
            "not permitted\n");
  EXPECT_EQ(e2e::read_file(dir / "P.QWK"), before);
  EXPECT_EQ(e2e::files_in(dir.path()).size(), 1U) << "a file left beside";
}

// A packet with other names is rebuilt under the one given; a line says
// that the others keep the old packet.
TEST_F(PacketZip, AHardLinkedPacket) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX hard links";
  }
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", packet_entries()));
  const bytes old = e2e::read_file(dir / "P.QWK");
  std::filesystem::create_hard_link(dir / "P.QWK", dir / "other.QWK");
  const auto r = run({.args = {"P.QWK"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(
      "P.QWK has other names (hard links): they keep the old packet.\n\n"))
      << r.out;
  EXPECT_EQ(e2e::read_file(dir / "other.QWK"), old);
  EXPECT_NE(e2e::read_file(dir / "P.QWK"), old);
}

// A zip run's temporary names are never a directory run's, and only its
// own leftovers' exact forms are removed; it holds the directory's lock
// too, so that a directory run there keeps it out.
TEST_F(PacketZip, NoNameOrLockSharedWithADirectoryRun) {
  ASSERT_TRUE(e2e::write_zip(dir / "007", packet_entries()));
  const bytes other = {'o', 'l', 'd'};
  put("~vorndal-007.tmp", other);  // a stopped directory run's
  put("~vorndal-zip-007.tmp", other);
  put("~vorndal-zip-007.tmp.Ab12Cd", other);
  put("~vorndal-zip-007.tmp.bak", other);
  auto r = run({.args = {"007"}});
  EXPECT_EQ(r.status, 0) << r.out;
  const files_t left = e2e::files_in(dir.path());
  EXPECT_TRUE(left.contains("~vorndal-007.tmp"));
  EXPECT_TRUE(left.contains("~vorndal-zip-007.tmp.bak"));
  EXPECT_FALSE(left.contains("~vorndal-zip-007.tmp"));
  // Not this tool's: it makes no such name.
  EXPECT_TRUE(left.contains("~vorndal-zip-007.tmp.Ab12Cd"));
  EXPECT_EQ(left.size(), 4U);

  e2e::lock_holder directory_run(dir.path(), true);
  if (!directory_run.holding()) {
    GTEST_SKIP() << "no other process can hold the lock here";
  }
  const bytes before = e2e::read_file(dir / "007");
  r = run({.args = {"--fresh", "007"}});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(
      r.out,
      banner() + "\a\aAnother run of vorndal is working on this packet!\n");
  EXPECT_EQ(e2e::read_file(dir / "007"), before);
}

// A packet replaced by another file while the run waited for its lock is
// not the one locked: the run refuses it, and the new file is left.
TEST_F(PacketZipOwned, APacketReplacedWhileItIsLocked) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "POSIX locks";
  }
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", packet_entries()));
  std::vector<zip_entry> others = packet_entries();
  others.pop_back();
  e2e::scratch_dir elsewhere;
  ASSERT_TRUE(e2e::write_zip(elsewhere / "P.QWK", others));
  const bytes replacement = e2e::read_file(elsewhere / "P.QWK");
  // The second lock, the packet's, waits half a second; meanwhile the
  // packet is replaced.
  std::thread replace([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    e2e::write_file(dir / "P.QWK.new", replacement);
    std::filesystem::rename(dir / "P.QWK.new", dir / "P.QWK");
  });
  const auto r =
      run({.args = {"P.QWK"},
           .wrapper = e2e::inject("flock:delay_exit=500000:when=2")});
  replace.join();
  EXPECT_EQ(r.status, 9) << r.out << r.err;
  EXPECT_EQ(r.err, "vorndal: P.QWK: was replaced while it was being locked\n");
  EXPECT_EQ(e2e::read_file(dir / "P.QWK"), replacement);
}

}  // namespace

namespace {

// Several packets in one run, zips and directories: each handled as it is
// alone, none skipped after a failure, the status the first failure's.
// A packet and a directory named in any letters, by a path with '/', or on
// Windows with '\\' and a drive (the drive's current directory too, in
// "C:NAME"), relative or not: each is rebuilt where it is, and a stopped
// run's temporary file beside the packet is removed.
TEST_F(PacketZip, PathsOfEveryForm) {
  const unpacked_rebuild clean = rebuild_unpacked();
  const std::string folder =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // UTF-8
  const std::string name = folder + ".QWK";
  const std::filesystem::path at = dir.path() / e2e::utf8_path(folder);
  const std::string absolute = e2e::utf8_text(at / e2e::utf8_path(name));
  std::vector<std::string> forms = {folder + "/" + name, absolute};
  if (e2e::on_windows()) {
    forms.push_back(folder + "\\" + name);
    forms.push_back(absolute.substr(0, 2) + folder + "\\" + name);
  }
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    clear();
    std::filesystem::create_directory(at);
    ASSERT_TRUE(e2e::write_zip(at / e2e::utf8_path(name), packet_entries()));
    const std::filesystem::path leftover =
        at / e2e::utf8_path("~vorndal-zip-" + name + ".tmp");
    e2e::write_file(leftover, bytes(3, 0));
    const auto r = run({.args = {form}});
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(r.status, 0) << r.err;
    const files_t inside = e2e::zip_contents(at / e2e::utf8_path(name));
    for (const auto& [index, content] : clean.index) {
      EXPECT_TRUE(inside.contains(index) && inside.at(index) == content)
          << index;
    }
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at),
                            std::filesystem::directory_iterator()),
              1);
  }
  clear();
  std::filesystem::create_directory(at);
  e2e::write_file(at / "MESSAGES.DAT", packet::sample());
  const auto r = run({.args = {folder}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(at / "000.NDX"));
}

TEST_F(PacketZip, SeveralPacketsInOneRun) {
  const auto lay_out = [](const std::filesystem::path& at) {
    EXPECT_TRUE(e2e::write_zip(at / "P.QWK", packet_entries()));
    e2e::write_file(at / "bad.QWK", packet::sample());
    std::filesystem::create_directory(at / "d");
    e2e::write_file(at / "d" / "MESSAGES.DAT", packet::sample());
    std::filesystem::create_directory(at / "locked");
    e2e::write_file(at / "locked" / "MESSAGES.DAT", packet::sample());
  };
  std::string alone;
  std::string failed;  // as the closing line names them
  int indexed = 0;
  for (const std::string path :
       {"P.QWK", "bad.QWK", "missing.QWK", "d", "locked"}) {
    e2e::scratch_dir other;
    lay_out(other.path());
    e2e::lock_holder holder(other / "locked", true);
    const auto r = e2e::run_vorndal(other.path(), {.args = {path}});
    alone +=
        "Packet " + path + ":\n" + e2e::ended(r.out.substr(banner().size()));
    if (r.status != 0) {
      failed +=
          (failed.empty() ? "" : ", ") + path + " " + std::to_string(r.status);
    } else if (path != "P.QWK") {
      ++indexed;  // where no other process can hold the lock, "locked" too
    }
  }
  alone += "5 packets: 1 rebuilt, " + std::to_string(indexed) + " indexed, " +
           std::to_string(4 - indexed) + " failed (" + failed + ").\n";
  lay_out(dir.path());
  e2e::lock_holder holder(dir / "locked", true);
  const auto r =
      run({.args = {"P.QWK", "bad.QWK", "missing.QWK", "d", "locked"}});
  EXPECT_EQ(r.out, banner() + alone);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(e2e::zip_contents(dir / "P.QWK").contains("000.NDX"));
  EXPECT_TRUE(std::filesystem::exists(dir / "d" / "000.NDX"));
}

}  // namespace

namespace {

// A packet whose index does not fit in the memory the process may have
// ends as a directory's does: its line, "Nothing was replaced", status 10,
// the packet as it was. The limit is found here, from what the tool needs
// to start at all, so that it holds whatever the libraries' size.
TEST_F(PacketZip, AnIndexThatDoesNotFitInMemory) {
#ifdef VORNDAL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
#endif
  if (e2e::on_windows()) {
    GTEST_SKIP() << "needs an address-space limit";
  }
  // The least address space (in MiB) in which the tool starts and says its
  // version.
  std::uint64_t low = 1;
  std::uint64_t high = 1024;
  while (low < high) {
    const std::uint64_t mid = (low + high) / 2;
    const auto r = e2e::run_vorndal(
        dir.path(), {.args = {"--version"}, .address_space_limit = mid << 20});
    if (r.status == 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  // A million one-block messages: 5 MiB of index, well over the margin.
  std::vector<zip_entry> entries = packet_entries();
  entries[0].content = packet::opening_block();
  const bytes one = e2e::header(3, 1);
  entries[0].content.reserve(entries[0].content.size() + 1000000 * one.size());
  for (int i = 0; i < 1000000; ++i) {
    packet::append(entries[0].content, one);
  }
  ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  const bytes before = e2e::read_file(dir / "P.QWK");
  const auto r =
      run({.args = {"P.QWK"}, .address_space_limit = (high + 2) << 20});
  EXPECT_EQ(r.status, 10) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\a\aThe index does not fit in memory!\n" +
                              kNothingReplaced))
      << r.out;
  EXPECT_EQ(e2e::read_file(dir / "P.QWK"), before);
  EXPECT_EQ(e2e::files_in(dir.path()).size(), 1U);
}

}  // namespace

namespace {

using PacketZipFolder = e2e::fixture;

// A packer that keeps paths puts the whole packet in a folder: that folder
// is the packet. Its index entries are checked, replaced and added there,
// under the folder, and nothing outside it is touched, by --check, the
// plain run and --fresh alike; MESSAGES.DAT in two folders is refused.
TEST_F(PacketZipFolder, APacketInAFolder) {
  const unpacked_rebuild clean = rebuild_unpacked();
  const std::string in = "spool/olr/node01/";
  const bytes theirs = {'k', 'e', 'e', 'p'};
  std::vector<zip_entry> entries = {
      {in + "messages.dat", packet::sample()},
      {in + "control.dat", packet::sample_control()},
      {in + "toreader.ext", packet::sample_toreader()},
      {in + "099.NDX", bytes(5, 1)},                // stale
      {in + "000.NDX", clean.index.at("000.NDX")},  // right
      {"README", theirs},
      {"007.NDX", bytes(5, 7)},  // outside the packet's folder
      {"spool/007.NDX", bytes(5, 7)}};
  for (const std::string option : {"--check", "", "--fresh"}) {
    SCOPED_TRACE(option);
    clear();
    ASSERT_TRUE(e2e::write_zip(dir / "MXPLAIN.QWK", entries));
    std::vector<std::string> args = {"MXPLAIN.QWK"};
    if (!option.empty()) {
      args.insert(args.begin(), option);
    }
    const auto r = run({.args = args});
    const files_t after = e2e::zip_contents(dir / "MXPLAIN.QWK");
    if (option == "--check") {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("099.NDX: not a rebuild's; a rebuild removes it\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("007.NDX: missing"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(e2e::removing("099.NDX")), std::string::npos);
    files_t want;
    for (const zip_entry& e : entries) {
      if (!e.name.starts_with(in) || !e.name.ends_with(".NDX")) {
        want[e.name] = e.content;
      }
    }
    want.erase(in + "099.NDX");
    for (const auto& [name, content] : clean.index) {
      want[in + name] = content;
    }
    EXPECT_EQ(e2e::zip_names(dir / "MXPLAIN.QWK").size(), want.size());
    for (const auto& [name, content] : want) {
      EXPECT_TRUE(after.contains(name) && after.at(name) == content) << name;
    }
    EXPECT_EQ(run({.args = {"--check", "MXPLAIN.QWK"}}).status, 0);
  }

  clear();
  ASSERT_TRUE(
      e2e::write_zip(dir / "TWO.QWK", {{"a/MESSAGES.DAT", packet::sample()},
                                       {"b/MESSAGES.DAT", packet::sample()}}));
  const files_t before = e2e::files_in(dir.path());
  const auto r = run({.args = {"TWO.QWK"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vorndal: TWO.QWK: holds a MESSAGES.DAT in two folders, a/ and "
            "b/: which is the packet?\n");
  EXPECT_TRUE(e2e::files_in(dir.path()) == before);
}

}  // namespace

namespace {

// A large packet's new zip is shown as it is written, from the first
// second and piece by piece, not only once its message file is copied
// whole: on a terminal (script(1)), with each copy in the kernel held for
// 0.6 s, the progress line gives a share of it before its end.
TEST_F(PacketZip, ProgressWhileTheNewPacketIsWritten) {
  if (e2e::on_windows() || !e2e::have_strace() ||
      std::system("script --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs a pseudo-terminal from script(1) and strace";
  }
  const bytes content = packet::random_packet(std::uint64_t{40} << 20, 10, 3);
  ASSERT_TRUE(
      e2e::write_zip(dir / "BIG.QWK", {{"MESSAGES.DAT", content, true}}));
  e2e::scratch_dir screen_dir;
  const auto screen = screen_dir / "screen";
  std::string traced;
  for (const std::string& word :
       e2e::inject("copy_file_range:delay_exit=600000")) {
    traced += word + " ";
  }
  traced += std::string(VORNDAL_BIN) + " BIG.QWK";
  const std::string command = "cd '" + dir.path().string() +
                              "' && script -qec '" + traced + "' /dev/null >'" +
                              screen.string() + "' </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const bytes shown = e2e::read_file(screen);
  const std::string text(shown.begin(), shown.end());
  std::smatch m;
  std::string rest = text;
  bool part_way = false;
  const std::regex writing("writing the new packet, ([0-9]+)%");
  while (std::regex_search(rest, m, writing)) {
    part_way = part_way || std::stoi(m[1]) < 90;
    rest = m.suffix();
  }
  EXPECT_TRUE(part_way) << text;
}

}  // namespace
