// Every mode gives one verdict on one packet: a table of index layouts,
// each run as a directory through the plain run, --check and --fresh, and
// as a packet zip. --check names the files a rebuild would change; a plain
// run leaves exactly those for --check to name afterwards, and names them;
// --fresh, and the zip's rebuild, leave nothing for it to name; a packet
// --check calls right gets 0 from every mode and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"
#ifndef VORNDAL_NO_ZIP
#include "zips.h"
#endif

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::files_t;
using e2e::header;
using names_t = std::set<std::string>;

// Conferences 0, 7, 42, 7 and 0; the second and fourth to the user, the
// third to BOB.
bytes messages() {
  packet::header to_me;
  to_me.to = "Ann Smith";
  to_me.conf = 7;
  packet::header to_bob;
  to_bob.to = "BOB";
  to_bob.conf = 42;
  return concat({packet::opening_block(), header(0, 1),
                 packet::header_block(to_me), packet::header_block(to_bob),
                 packet::header_block(to_me), header(0, 1)});
}

// Lists every conference the packet has mail in, as producers' do.
const bytes kControl =
    packet::control_dat("Ann Smith", {{0, "Main"}, {7, "Local"}, {42, "Net"}});

// The names --check's lines give ("007.ndx: ..." and the failure lines'
// "\a\a007.NDX cannot be opened!").
names_t named_by_check(const std::string& out) {
  names_t names;
  for (std::size_t at = banner().size(); at < out.size();) {
    const std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line.starts_with("\a\a")) {
      names.insert(line.substr(2, line.find(' ') - 2));
    } else if (const std::size_t colon = line.find(": ");
               colon != std::string::npos &&
               line.substr(0, colon).find(' ') == std::string::npos) {
      names.insert(line.substr(0, colon));
    }
  }
  return names;
}

// The names in the plain run's line of files left alone.
names_t named_by_plain_run(const std::string& out) {
  names_t names;
  const std::size_t from = out.find("left alone (");
  if (from == std::string::npos) {
    return names;
  }
  const std::size_t start = from + std::string("left alone (").size();
  const std::string list = out.substr(start, out.find("):", start) - start);
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = list.find(", ", at);
    names.insert(list.substr(at, comma - at));
    at = comma == std::string::npos ? list.size() + 1 : comma + 2;
  }
  return names;
}

// The failure lines of a run's output, those that ring the bell first.
std::string failure_lines(const std::string& out) {
  std::string lines;
  for (std::size_t at = banner().size(); at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line.starts_with("\a\a")) {
      lines += line + "\n";
    }
  }
  return lines;
}

std::string joined(const names_t& names) {
  std::string text;
  for (const std::string& n : names) {
    text += n + " ";
  }
  return text;
}

// The index files among files.
files_t index_of(const files_t& files) {
  files_t index;
  for (const auto& [name, content] : files) {
    if (name.size() > 4 && (name.ends_with(".NDX") || name.ends_with(".ndx"))) {
      index[name] = content;
    }
  }
  return index;
}

using Parity = e2e::fixture;

TEST_F(Parity, EveryModeGivesOneVerdict) {
  const files_t clean = e2e::run_elsewhere({{"MESSAGES.DAT", messages()},
                                            {"CONTROL.DAT", kControl}},
                                           {.args = {"--fresh"}})
                            .files;
  ASSERT_EQ(index_of(clean).size(), 4U);
  const bytes& r0 = clean.at("000.NDX");
  const bytes& r7 = clean.at("007.NDX");
  const bytes& r42 = clean.at("042.NDX");
  const bytes& personal = clean.at("PERSONAL.NDX");
  const bytes other = {0x00, 0x00, 0x00, 0x83, 0x07};  // block 4: no letter
  const bytes to_nobody =
      concat({{0x00, 0x00, 0x00, 0x82, 0x00}, {0x00, 0x00, 0x40, 0x82, 0x2A}});
  // The user's two letters (blocks 3 and 5) and BOB's between them, as a
  // producer that knows the user by another name too lists them.
  const bytes with_bob = concat({bytes(personal.begin(), personal.begin() + 5),
                                 {0x00, 0x00, 0x00, 0x83, 0x2A},
                                 bytes(personal.begin() + 5, personal.end())});
  const bool posix = !e2e::on_windows();
  using lay_out = std::function<void(const std::filesystem::path&)>;
  const auto directory = [](const char* name) -> lay_out {
    return [=](const std::filesystem::path& at) {
      std::filesystem::create_directory(at / name);
    };
  };
  const struct {
    const char* what;
    files_t index;  // the index files there
    lay_out more;   // what a zip cannot hold: directories, links
    names_t check;  // the files --check names
    int check_status;
    int plain_status;
    bool posix_only = false;  // twins in case, links
    bytes control = kControl;
    bool as_another_user = false;  // run as a user who owns nothing there
  } cases[] = {
      {"everything right", index_of(clean), {}, {}, 0, 0},
      {"lower-case names",
       {{"000.ndx", r0},
        {"007.ndx", r7},
        {"042.ndx", r42},
        {"personal.ndx", personal}},
       {},
       {},
       0,
       0},
      {"twins in two spellings",
       {{"000.NDX", r0},
        {"007.NDX", r7},
        {"7.ndx", r7},
        {"042.NDX", r42},
        {"PERSONAL.NDX", personal}},
       {},
       {"7.ndx"},
       1,
       8,
       true},
      {"a stale file and a name that is no conference's",
       {{"000.NDX", r0},
        {"007.NDX", r7},
        {"009.NDX", r7},
        {"0-1.NDX", r7},
        {"042.NDX", r42},
        {"PERSONAL.NDX", personal}},
       {},
       {"009.NDX", "0-1.NDX"},
       1,
       8},
      {"a conference's file wrong",
       {{"000.NDX", r0},
        {"007.NDX", other},
        {"042.NDX", r42},
        {"PERSONAL.NDX", personal}},
       {},
       {"007.NDX"},
       1,
       8},
      {"an untrusted personal index",
       {{"000.NDX", r0},
        {"007.NDX", r7},
        {"042.NDX", r42},
        {"PERSONAL.NDX", to_nobody}},
       {},
       {"PERSONAL.NDX"},
       1,
       8},
      {"a trusted producer's personal index, one more letter",
       {{"000.NDX", r0},
        {"007.NDX", r7},
        {"042.NDX", r42},
        {"PERSONAL.NDX", with_bob}},
       {},
       {},
       0,
       0},
      // An alias system's packet: its control file gives the alias, its
      // personal index the letters to the user's name.
      {"an alias system's personal index",
       index_of(clean),
       {},
       {},
       0,
       0,
       false,
       packet::control_dat("Tess", {{0, "Main"}, {7, "Local"}, {42, "Net"}})},
      {"a file missing",
       {{"000.NDX", r0}, {"007.NDX", r7}, {"PERSONAL.NDX", personal}},
       {},
       {"042.NDX"},
       1,
       0},
      {"no index at all",
       {},
       {},
       {"000.NDX", "007.NDX", "042.NDX", "PERSONAL.NDX"},
       1,
       0},
      {"a directory under an index name beside its own file",
       {{"000.NDX", r0},
        {"7.NDX", {}},
        {"042.NDX", r42},
        {"PERSONAL.NDX", personal}},
       directory("007.NDX"),
       {"7.NDX"},
       1,
       0},
      {"a directory under the name a new file needs",
       {{"000.NDX", r0}, {"042.NDX", r42}, {"PERSONAL.NDX", personal}},
       directory("007.NDX"),
       {"007.NDX"},
       100,
       100},
      {"a directory under another spelling of a name",
       {{"000.NDX", r0}, {"042.NDX", r42}, {"PERSONAL.NDX", personal}},
       directory("7.ndx"),
       {"007.NDX"},
       1,
       0},
      {"a directory under the personal index's name",
       {{"000.NDX", r0}, {"007.NDX", r7}, {"042.NDX", r42}},
       directory("PERSONAL.NDX"),
       {"PERSONAL.NDX"},
       100,
       100},
      {"a folder of the user's beside a right index",
       index_of(clean),
       directory("news"),
       {},
       0,
       0},
      // Nobody's index file to replace, nor to write through: in the way.
      {"a link under an index name",
       {{"000.NDX", r0}, {"042.NDX", r42}, {"PERSONAL.NDX", personal}},
       [&](const std::filesystem::path& at) {
         e2e::write_file(at / "elsewhere", r7);
         std::filesystem::create_symlink("elsewhere", at / "007.NDX");
       },
       {"007.NDX"},
       100,
       100,
       true},
      {"a FIFO under an index name",
       {{"000.NDX", r0}, {"042.NDX", r42}, {"PERSONAL.NDX", personal}},
       [&](const std::filesystem::path& at) {
         ASSERT_TRUE(e2e::make_fifo(at / "007.NDX"));
       },
       {"007.NDX"},
       100,
       100,
       true},
      // Run as a user who may not write there: every new file fails, and
      // nothing is named that the run did not make or find.
      {"a directory its runner may not write to",
       {},
       [&](const std::filesystem::path& at) {
         ASSERT_TRUE(e2e::set_mode(at, 0755));
       },
       {"000.NDX", "007.NDX", "042.NDX", "PERSONAL.NDX"},
       1,
       100,
       true,
       kControl,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && !posix) {
      continue;
    }
    std::vector<std::string> wrapper;
    if (c.as_another_user) {
      std::string why;
      wrapper = e2e::as_another_user(dir.path(), why);
      if (wrapper.empty()) {
        std::cout << "[ SKIPPED  ] " << c.what << ": " << why << "\n";
        continue;
      }
    }
    const auto run = [&](e2e::run_options options = {}) {
      options.wrapper = wrapper;
      return Parity::run(options);
    };
    const auto lay = [&] {
      clear();
      put("MESSAGES.DAT", messages());
      put("CONTROL.DAT", c.control);
      for (const auto& [name, content] : c.index) {
        put(name, content);
      }
      if (c.more) {
        c.more(dir.path());
      }
    };
    lay();
    const files_t there = e2e::files_in(dir.path());
    const auto check = run({.args = {"--check"}});
    EXPECT_EQ(joined(named_by_check(check.out)), joined(c.check)) << check.out;
    EXPECT_EQ(check.status, c.check_status);
    EXPECT_TRUE(e2e::files_in(dir.path()) == there);

    // The plain run: what --check names after it is what it named.
    const auto plain = run();
    EXPECT_EQ(plain.status, c.plain_status) << plain.out;
    if (c.check_status >= 100) {
      // Something in the way: the same lines and reasons from every mode.
      EXPECT_EQ(failure_lines(plain.out), failure_lines(check.out));
      EXPECT_EQ(plain.err, check.err);
    }
    if (c.plain_status != 8) {
      EXPECT_EQ(plain.out.find("left alone"), std::string::npos)
          << "named with no difference found:\n"
          << plain.out;
    }
    const auto after = run({.args = {"--check"}});
    if (c.plain_status == 0 || c.plain_status == 8) {
      EXPECT_EQ(joined(named_by_plain_run(plain.out)),
                joined(named_by_check(after.out)))
          << plain.out << after.out;
      EXPECT_EQ(after.status, c.plain_status == 0 ? 0 : 1);
    }
    if (c.check_status == 0) {
      EXPECT_TRUE(plain.out.ends_with("\n" + e2e::nothing_written()))
          << plain.out;
      EXPECT_TRUE(e2e::files_in(dir.path()) == there);
    }

    // --fresh leaves nothing for --check to name, or nothing replaced.
    lay();
    const auto fresh = run({.args = {"--fresh"}});
    const int fresh_status = c.as_another_user     ? c.plain_status
                             : c.check_status == 1 ? 0
                                                   : c.check_status;
    EXPECT_EQ(fresh.status, fresh_status) << fresh.out;
    if (c.check_status >= 100) {
      EXPECT_EQ(failure_lines(fresh.out), failure_lines(check.out));
      EXPECT_EQ(fresh.err, check.err);
    }
    if (fresh_status == 0) {
      EXPECT_EQ(run({.args = {"--check"}}).status, 0);
      const auto again = run();
      EXPECT_EQ(again.out, banner() + "\n" + e2e::nothing_written());
      EXPECT_EQ(again.status, 0);
    } else {
      EXPECT_TRUE(e2e::files_in(dir.path()) == there);
    }
    const files_t rebuilt = index_of(e2e::files_in(dir.path()));

#ifndef VORNDAL_NO_ZIP
    // The same packet as a zip: the same verdict, and the same index after
    // its rebuild.
    if (c.more) {
      continue;  // a zip holds no directories or links
    }
    clear();
    std::vector<e2e::zip_entry> entries = {{"MESSAGES.DAT", messages()},
                                           {"CONTROL.DAT", c.control}};
    for (const auto& [name, content] : c.index) {
      entries.push_back({name, content});
    }
    ASSERT_TRUE(e2e::write_zip(dir / "MYBBS.QWK", entries));
    const auto zip_check = run({.args = {"--check", "MYBBS.QWK"}});
    EXPECT_EQ(joined(named_by_check(zip_check.out)), joined(c.check))
        << zip_check.out;
    EXPECT_EQ(zip_check.status, c.check_status);
    const auto zip_run = run({.args = {"MYBBS.QWK"}});
    EXPECT_EQ(zip_run.status, 0) << zip_run.out;
    EXPECT_TRUE(index_of(e2e::zip_contents(dir / "MYBBS.QWK")) == rebuilt)
        << e2e::hex(index_of(e2e::zip_contents(dir / "MYBBS.QWK")))
        << e2e::hex(rebuilt);
    if (c.check_status == 0) {
      EXPECT_TRUE(zip_run.out.ends_with("\n" + e2e::nothing_written()));
    }
    EXPECT_EQ(run({.args = {"--check", "MYBBS.QWK"}}).status, 0);
#endif
  }
}

}  // namespace
