// The cost of a run, where it can be counted exactly: the system calls, by
// strace, and the peak memory, which must not grow with the packet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"

namespace {

constexpr std::size_t kMessages = 2000;
constexpr unsigned kConferences = 60;

// Sanitizers bring their own memory and system calls, and LeakSanitizer
// cannot run under strace: the budget is the plain build's.
#ifdef VORNDAL_SANITIZED
#define SKIP_IF_SANITIZED() \
  GTEST_SKIP() << "the budget is measured on the plain build"
#else
#define SKIP_IF_SANITIZED() (void)0
#endif

// Calls per system call from the summary that `strace -c -o FILE` writes.
std::map<std::string, long> syscall_counts(
    const std::filesystem::path& summary) {
  std::map<std::string, long> counts;
  std::ifstream f(summary);
  for (std::string line; std::getline(f, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() < 5 || w[0].starts_with("%") || w[0].starts_with("-") ||
        w.back() == "total") {
      continue;
    }
    counts[w.back()] = std::stol(w[3]);
  }
  return counts;
}

// What a counted run is given: the directory laid out by lay_out, the
// arguments, strace options of its own (a failure injected), a limit of
// open files, and the status it must end with; left, if given, gets the
// files it left.
struct counted_run {
  std::function<void(const std::filesystem::path&)> lay_out;
  std::vector<std::string> args{};
  std::vector<std::string> strace{};
  int status = 0;
  std::optional<std::uint64_t> open_files_limit{};
  std::map<std::string, packet::bytes>* left = nullptr;
};

// The system calls of a run of vorndal, by name, from strace -c.
std::map<std::string, long> count_calls(const counted_run& run) {
  e2e::scratch_dir dir;
  e2e::scratch_dir trace;
  run.lay_out(dir.path());
  const std::string summary = (trace / "summary").string();
  std::vector<std::string> wrapper = {"strace", "-f", "-c", "-o", summary};
  wrapper.insert(wrapper.end(), run.strace.begin(), run.strace.end());
  const auto r =
      e2e::run_vorndal(dir.path(), {.args = run.args,
                                    .wrapper = wrapper,
                                    .open_files_limit = run.open_files_limit});
  EXPECT_EQ(r.status, run.status) << r.out << r.err;
  if (run.left != nullptr) {
    *run.left = e2e::files_in(dir.path());
  }
  return syscall_counts(summary);
}

// The same for a directory holding content as MESSAGES.DAT, and control as
// CONTROL.DAT if there is one.
std::map<std::string, long> count_calls(
    const packet::bytes& content, const packet::bytes& control = {},
    const std::vector<std::string>& args = {}, int status = 0) {
  return count_calls({.lay_out =
                          [&](const std::filesystem::path& dir) {
                            e2e::write_file(dir / "MESSAGES.DAT", content);
                            if (!control.empty()) {
                              e2e::write_file(dir / "CONTROL.DAT", control);
                            }
                          },
                      .args = args,
                      .status = status});
}

long total_of(const std::map<std::string, long>& counts) {
  long total = 0;
  for (const auto& [name, calls] : counts) {
    total += calls;
  }
  return total;
}

std::string table_of(const std::map<std::string, long>& counts) {
  std::string table;
  for (const auto& [name, calls] : counts) {
    table += name + " " + std::to_string(calls) + "\n";
  }
  return table;
}

using BudgetTraced = e2e::with_strace<testing::Test>;

// With more index files than the process may hold open, each new file is
// written and closed before the next: the same files as a run without the
// limit, at the same few calls a file.
TEST_F(BudgetTraced, MoreIndexFilesThanOpenFilesAllowed) {
  SKIP_IF_SANITIZED();
  constexpr unsigned kConfs = 600;
  const auto content = packet::spread_messages(3 * kConfs, kConfs, 5);
  const auto lay_out = [&](const std::filesystem::path& dir) {
    e2e::write_file(dir / "MESSAGES.DAT", content);
  };
  std::map<std::string, packet::bytes> unlimited_files;
  std::map<std::string, packet::bytes> limited_files;
  const auto unlimited =
      count_calls({.lay_out = lay_out, .left = &unlimited_files});
  const auto limited = count_calls(
      {.lay_out = lay_out, .open_files_limit = 64, .left = &limited_files});
  EXPECT_TRUE(limited_files == unlimited_files);
  EXPECT_EQ(limited_files.size(), kConfs + 1);
  EXPECT_LE(total_of(unlimited) - unlimited.at("read"),
            static_cast<long>(3 * kConfs + 2 * kConfs + 150))
      << table_of(unlimited);
  EXPECT_LE(total_of(limited) - limited.at("read"),
            total_of(unlimited) - unlimited.at("read") + 4)
      << table_of(limited);
}

// The personal index costs what any new file does, a few calls, however
// many letters it holds (but the memory that holds them, a call or two);
// reading the control file a fixed few.
TEST_F(BudgetTraced, PersonalIndexCostsOnlyWhatItIndexes) {
  SKIP_IF_SANITIZED();
  auto content = packet::random_messages(kMessages, kConferences, 7);
  const auto control = packet::control_dat("Ann Smith", {{0, "Main"}});
  const auto nobody = total_of(count_calls(content, control));
  const std::size_t mine = packet::address_every(content, 10, "ANN SMITH");
  ASSERT_GE(mine, 100u);
  const auto counts = count_calls(content, control);
  EXPECT_GE(total_of(counts) - nobody, 4) << table_of(counts);
  EXPECT_LE(total_of(counts) - nobody, 10) << table_of(counts);
  EXPECT_EQ(counts.at("writev"), static_cast<long>(kConferences) + 1)
      << table_of(counts);
  const auto without_control = total_of(count_calls(content));
  EXPECT_LE(nobody - without_control, 10);
  // Lines after the conference list are not read: 8 MiB of them cost
  // nothing.
  packet::bytes long_tail = control;
  long_tail.resize(control.size() + (std::size_t{8} << 20), 'x');
  EXPECT_LE(
      std::abs(total_of(count_calls(content, long_tail)) - total_of(counts)), 4)
      << "the control file was read past its list";
}

// Off the measured path too, the cost is the work's: index files already
// there (empty) cost their comparison, a few calls each; a directory that
// cannot be listed costs the name tests once a conference, not once a
// record; and a rebuild that fails removes only the files it made.
TEST_F(BudgetTraced, ExistingFilesAnUnlistedDirectoryAndAFailedRebuild) {
  SKIP_IF_SANITIZED();
  const auto content = packet::random_messages(kMessages, kConferences, 7);
  const auto fresh_dir = count_calls(content);
  const auto lay_out_empty_files = [&](const std::filesystem::path& dir) {
    e2e::write_file(dir / "MESSAGES.DAT", content);
    e2e::scratch_dir scratch;
    e2e::write_file(scratch / "MESSAGES.DAT", content);
    e2e::run_vorndal(scratch.path());
    for (const auto& [name, bytes] : e2e::files_in(scratch.path())) {
      if (name.ends_with(".NDX")) {
        e2e::write_file(dir / name, {});
      }
    }
  };
  const auto existing = count_calls({.lay_out = lay_out_empty_files});
  // Each file: read to be compared (open, fstat, read, close, and the
  // stream's own look at it); then the same new files, writes and renames.
  constexpr long kFiles = kConferences;
  EXPECT_LE(total_of(existing), total_of(fresh_dir) + 6 * kFiles + 10)
      << table_of(existing) << "against\n"
      << table_of(fresh_dir);
  EXPECT_EQ(existing.at("writev"), fresh_dir.at("writev"));
  EXPECT_EQ(existing.at("rename"), fresh_dir.at("rename"));

  const auto unlisted =
      count_calls({.lay_out =
                       [&](const std::filesystem::path& dir) {
                         e2e::write_file(dir / "MESSAGES.DAT", content);
                       },
                   .strace = {"-e", "inject=getdents64:error=EIO"},
                   .status = 5});
  // Every spelling of each conference's name tested once: up to 64 each.
  EXPECT_LE(unlisted.at("newfstatat"),
            fresh_dir.at("newfstatat") + 64 * kFiles + 20)
      << table_of(unlisted);
  EXPECT_LE(total_of(unlisted), total_of(fresh_dir) + 64 * kFiles + 40)
      << table_of(unlisted);

  // The second new file cannot be written: the first is removed, and
  // nothing else.
  const auto failed =
      count_calls({.lay_out =
                       [&](const std::filesystem::path& dir) {
                         e2e::write_file(dir / "MESSAGES.DAT", content);
                       },
                   .args = {"--fresh"},
                   .strace = {"-e", "inject=writev:error=ENOSPC:when=2"},
                   .status = 101});
  EXPECT_LE(failed.count("unlink") ? failed.at("unlink") : 0, 2)
      << table_of(failed);
}

// Thousands of conferences, one message each, so that every message is the
// first of its conference: open, write, close and rename a file, and the
// directory listed once whatever the number of conferences.
TEST_F(BudgetTraced, ThousandsOfConferences) {
  SKIP_IF_SANITIZED();
  constexpr unsigned kFew = 64;
  constexpr unsigned kMany = 4096;
  const auto content = packet::spread_messages(kMany, kMany, 3);
  auto few = count_calls(packet::spread_messages(kFew, kFew, 3));
  auto many = count_calls(content);
  // The message file's reads grow with its size, not with its messages.
  EXPECT_LE(many["read"], static_cast<long>(content.size() / 65536) + 12)
      << table_of(many);
  // The creation notices go out in buffered writes, one per hundred or so;
  // start-up and the interrupt's handler are a fixed few.
  EXPECT_LE(total_of(many) - many["read"],
            static_cast<long>(4 * kMany + kMany / 64 + 150))
      << table_of(many);
  EXPECT_GE(many["getdents64"], 1) << table_of(many);
  EXPECT_EQ(many["getdents64"], few["getdents64"])
      << table_of(few) << "against\n"
      << table_of(many);
}

// A plain run and a rebuild cost the message file's reads and a constant
// few calls per index file (create, one write, close, rename, and the
// checks around them), whatever the number of messages; a check writes
// nothing at all.
TEST_F(BudgetTraced, RunsCostTheReadsAndAFewCallsPerFile) {
  SKIP_IF_SANITIZED();
  const auto few = packet::random_messages(kMessages, kConferences, 7);
  const auto many = packet::random_messages(10 * kMessages, kConferences, 8);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--fresh"}}) {
    SCOPED_TRACE(args.empty() ? "plain" : "--fresh");
    const auto c_few = count_calls(few, {}, args);
    const auto c_many = count_calls(many, {}, args);
    for (const auto* c : {&c_few, &c_many}) {
      const auto counts = *c;
      const std::string table = table_of(counts);
      EXPECT_EQ(counts.at("writev"), static_cast<long>(kConferences)) << table;
      EXPECT_EQ(counts.at("rename"), static_cast<long>(kConferences)) << table;
      EXPECT_EQ(counts.count("syncfs") + counts.count("fsync"), 2u) << table;
      EXPECT_LE(total_of(counts) - counts.at("read"),
                static_cast<long>(8 * kConferences + 100))
          << table;
    }
    // Ten times the messages: only the reads grow.
    EXPECT_LE(total_of(c_many) - c_many.at("read"),
              total_of(c_few) - c_few.at("read") + 4)
        << table_of(c_few) << "against\n"
        << table_of(c_many);
    EXPECT_LE(c_many.at("read"), static_cast<long>(many.size() / 65536) + 12);
  }

  // Every file missing: status 1.
  const auto check = count_calls(many, {}, {"--check"}, 1);
  EXPECT_EQ(check.count("writev") + check.count("rename") +
                check.count("unlink") + check.count("syncfs"),
            0u)
      << table_of(check);
  // Start-up (the loader's calls, for zlib too) and a fixed few; ten
  // times fewer messages cost the same but for the reads.
  EXPECT_LE(total_of(check) - check.at("read"), 200) << table_of(check);
  const auto check_few = count_calls(few, {}, {"--check"}, 1);
  EXPECT_EQ(total_of(check) - check.at("read"),
            total_of(check_few) - check_few.at("read"))
      << table_of(check_few) << "against\n"
      << table_of(check);
}

// A plain run and a rebuild hold the index in memory at 5 bytes a record:
// 300,000 more one-block messages cost 1.5 MB more, not the double a
// growing array would take at its worst.
TEST(Budget, MemoryIsFiveBytesARecord) {
  SKIP_IF_SANITIZED();
  constexpr std::size_t kSmall = 50'000;
  constexpr std::size_t kLarge = 350'000;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--fresh"}}) {
    SCOPED_TRACE(args.empty() ? "plain" : "--fresh");
    long peak[2] = {};
    for (int i = 0; i < 2; ++i) {
      const std::size_t n = i == 0 ? kSmall : kLarge;
      packet::bytes content = packet::opening_block();
      content.reserve((n + 1) * packet::kBlock);
      for (std::size_t m = 0; m < n; ++m) {
        packet::append(content,
                       e2e::header(static_cast<std::uint16_t>(m % 60), 1));
      }
      e2e::scratch_dir dir;
      e2e::write_file(dir / "MESSAGES.DAT", content);
      // The child starts as a copy of this process: its peak would count the
      // packet held here.
      packet::bytes().swap(content);
      const auto r = e2e::run_vorndal(dir.path(), {.args = args});
      ASSERT_EQ(r.status, 0);
      peak[i] = r.max_rss_kib;
    }
    const long grown = peak[1] - peak[0];
    const long allowed = static_cast<long>(5 * (kLarge - kSmall) / 1024) + 768;
    EXPECT_LE(grown, allowed) << peak[0] << " KiB, then " << peak[1];
  }
}

// Each conference costs a run a few dozen bytes beside its records (its
// listing entry, its pieces of the rebuild, its line of the plan and of the
// plain run's work), on a first run and over its own files: 16,000 more
// conferences of one message cost at most 3 MiB more (about 2 MiB now;
// 6.5 MiB when every slot's plan and work held strings of their own).
TEST(Budget, MemoryAConference) {
  SKIP_IF_SANITIZED();
  if (e2e::on_windows()) {
    GTEST_SKIP() << "48,000 files made under Wine take minutes";
  }
  constexpr std::uint16_t kFew = 4'000;
  constexpr std::uint16_t kMany = 20'000;
  long peak[2][2] = {};  // first run, over its own files
  for (int i = 0; i < 2; ++i) {
    const std::uint16_t conferences = i == 0 ? kFew : kMany;
    packet::bytes content = packet::opening_block();
    for (std::uint16_t conf = 0; conf < conferences; ++conf) {
      packet::append(content, e2e::header(conf, 1));
    }
    e2e::scratch_dir dir;
    e2e::write_file(dir / "MESSAGES.DAT", content);
    packet::bytes().swap(content);
    for (int again = 0; again < 2; ++again) {
      const auto r = e2e::run_vorndal(dir.path());
      ASSERT_EQ(r.status, 0);
      peak[i][again] = r.max_rss_kib;
    }
  }
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again == 0 ? "first run" : "over its own files");
    EXPECT_LE(peak[1][again] - peak[0][again], 3 * 1024)
        << peak[0][again] << " KiB, then " << peak[1][again];
  }
}

// Peak memory beside the index's 5 bytes a record is the same few MiB for a
// small packet and for one 8 times its size.
TEST(Budget, MemoryGrowsOnlyWithTheIndex) {
  SKIP_IF_SANITIZED();
  long peak[2] = {};
  const packet::bytes packets[2] = {
      packet::random_packet(1 << 20, kConferences, 1),
      packet::random_packet(8 << 20, kConferences, 2)};
  for (int i = 0; i < 2; ++i) {
    e2e::scratch_dir dir;
    e2e::write_file(dir / "MESSAGES.DAT", packets[i]);
    const auto r = e2e::run_vorndal(dir.path());
    ASSERT_EQ(r.status, 0);
    peak[i] = r.max_rss_kib;
  }
  // At most 5 bytes for each block, were every block a header.
  const auto index_kib = static_cast<long>(packets[1].size() / 128 * 5 / 1024);
  EXPECT_LT(peak[1], peak[0] + 256 + index_kib)
      << peak[0] << " KiB, then " << peak[1];
}

}  // namespace
