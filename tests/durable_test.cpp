// End-to-end tests of what makes a run safe beside a power cut and beside
// another run: the new files' data on disk before their names, the
// directory after, and one run at a time on a packet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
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

const std::string kBusy =
    "\a\aAnother run of vorndal is working on this packet!\n";
const std::string kNothingReplaced = e2e::nothing_replaced();

bytes messages() {
  return concat({packet::opening_block(), header(0, 1), header(7, 1),
                 header(42, 1), header(7, 1)});
}

using Durable = e2e::fixture;
using DurableTraced = e2e::with_strace<Durable>;

// The calls of a --fresh run, in order: every new file written before the
// one syncfs, that before the first rename, the directory's fsync after the
// last rename and removal.
TEST_F(DurableTraced, DataBeforeNamesAndTheDirectoryLast) {
  put("MESSAGES.DAT", messages());
  put("7.ndx", bytes(5, 1));   // a producer's name: rewritten under it
  put("99.NDX", bytes(5, 1));  // a stale file, removed at the end
  e2e::scratch_dir trace;
  const std::string log = (trace / "log").string();
  auto wrapper = e2e::under_strace();
  wrapper.insert(wrapper.end(),
                 {"-o", log, "-e", "trace=writev,syncfs,fsync,rename,unlink"});
  const auto r = run({.args = {"--fresh"}, .wrapper = wrapper});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> calls;
  std::ifstream f(log);
  for (std::string line; std::getline(f, line);) {
    const auto paren = line.find('(');
    if (paren != std::string::npos && !line.starts_with("+++")) {
      const auto start = line.find_last_of(' ', paren) + 1;
      calls.push_back(line.substr(start, paren - start));
    }
  }
  const std::vector<std::string> expected = {"writev", "writev", "writev",
                                             "syncfs", "rename", "rename",
                                             "rename", "unlink", "fsync"};
  EXPECT_EQ(calls, expected);
}

// A sync that fails before the renames replaces nothing; one that fails
// after them says the run must be made again. Neither is status 0.
TEST_F(DurableTraced, AFailedSyncIsNoSuccess) {
  const bytes old = {0x11, 0x22, 0x33, 0x44, 0x55};
  put("MESSAGES.DAT", messages());
  put("000.NDX", old);
  const files_t before = e2e::files_in(dir.path());
  auto r =
      run({.args = {"--fresh"}, .wrapper = e2e::inject("syncfs:error=EIO")});
  EXPECT_EQ(r.status, 104);
  EXPECT_TRUE(
      r.out.ends_with("\a\aThe new index files cannot be written to disk!\n\n" +
                      kNothingReplaced))
      << r.out;
  expect_files(before);

  r = run({.args = {"--fresh"}, .wrapper = e2e::inject("fsync:error=EIO")});
  EXPECT_EQ(r.status, 104);
  EXPECT_TRUE(r.out.ends_with(
      "\a\aThe current directory cannot be written to disk!\n\n"
      "Not every index file was replaced: run vorndal --fresh again.\n"))
      << r.out;

  clear();
  put("MESSAGES.DAT", messages());
  r = run({.wrapper = e2e::inject("syncfs:error=EIO")});
  EXPECT_EQ(r.status, 104);
  EXPECT_TRUE(
      r.out.ends_with("\a\aThe index files cannot be written to disk!\n"))
      << r.out;
}

// While another run holds the packet, a run that writes is refused at once,
// and so is a check beside a rebuild; checks go together. Nothing is
// written. The lock goes with its holder, however that ends.
TEST_F(Durable, OneRunAtATime) {
  put("MESSAGES.DAT", messages());
  put("000.NDX", bytes(5, 1));
  const files_t before = e2e::files_in(dir.path());
  {
    e2e::lock_holder rebuild(dir.path(), true);
    if (!rebuild.holding()) {
      GTEST_SKIP() << "no other process can hold the lock here";
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--fresh"}, {"--check"}}) {
      SCOPED_TRACE(args.empty() ? "plain" : args[0]);
      const auto r = run({.args = args});
      EXPECT_EQ(r.status, 9);
      EXPECT_EQ(r.out, banner() + kBusy);
      expect_files(before);
    }
    rebuild.kill();  // SIGKILL: the system lets go of its lock
    EXPECT_EQ(run({.args = {"--check"}}).status, 1);
  }
  e2e::lock_holder check(dir.path(), false);
  ASSERT_TRUE(check.holding());
  EXPECT_EQ(run({.args = {"--check"}}).status, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--fresh"}}) {
    SCOPED_TRACE(args.empty() ? "plain beside a check" : "--fresh beside one");
    const auto r = run({.args = args});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, banner() + kBusy);
    expect_files(before);
  }
  check.kill();
  EXPECT_EQ(run({.args = {"--fresh"}}).status, 0);
}

// Started with standard input closed, a run on a path goes as any other,
// and a run over the same directory twice finds it free the second time:
// the lock's descriptor, whichever number it got, goes with its packet.
TEST_F(Durable, PathsWithStandardInputClosed) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "standard input is closed only on POSIX";
  }
  std::filesystem::create_directory(dir / "mail");
  e2e::write_file(dir / "mail" / "MESSAGES.DAT", messages());
  auto r = run({.args = {"mail"}, .close_stdin = true});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("cannot be opened"), std::string::npos) << r.out;
  r = run({.args = {"--fresh", "mail", "mail"}, .close_stdin = true});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 packets: 2 right already."), std::string::npos)
      << r.out;
}

// Where the lock cannot be taken (a file system without locks: ENOLCK), a
// line says so and the run goes on as it would have; and a run started with
// standard input closed, whose first open gets descriptor 0, goes as any
// other, whether that open is the lock's or, the lock not taken, the
// message file's.
TEST_F(DurableTraced, ALockNotTakenAndStandardInputClosed) {
  const std::string kNoLock =
      "This packet cannot be locked: another run could work on it at the "
      "same time.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--fresh"}, {"--check"}}) {
    SCOPED_TRACE(args.empty() ? "plain" : args[0]);
    const files_t packet_files = {{"MESSAGES.DAT", messages()},
                                  {"007.NDX", bytes(5, 1)}};
    const auto [want, want_files] =
        e2e::run_elsewhere(packet_files, {.args = args});
    ASSERT_TRUE(want.out.starts_with(banner()));
    const std::string after_banner = want.out.substr(banner().size());
    for (const bool stdin_closed : {false, true}) {
      for (const bool locked : {true, false}) {
        SCOPED_TRACE(std::string(stdin_closed ? "stdin closed" : "stdin open") +
                     (locked ? ", locked" : ", no lock"));
        if (!stdin_closed && locked) {
          continue;
        }
        clear();
        for (const auto& [name, content] : packet_files) {
          put(name, content);
        }
        e2e::run_options options{.args = args, .close_stdin = stdin_closed};
        if (!locked) {
          options.wrapper = e2e::inject("flock:error=ENOLCK");
        }
        const auto r = run(options);
        EXPECT_EQ(r.out, banner() + (locked ? "" : kNoLock) + after_banner);
        EXPECT_EQ(r.status, want.status);
        expect_files(want_files);
      }
    }
  }
}

// Two rebuilds started together, round after round: one does the work and
// the other is refused (or, when the first was done before the second began,
// both succeed), and the directory holds exactly a clean rebuild's files.
TEST_F(Durable, TwoRebuildsStartedTogether) {
  if (e2e::on_windows()) {
    GTEST_SKIP() << "the lock is a file under Wine's own locking there";
  }
  bytes content = packet::opening_block();
  for (std::uint16_t conf = 0; conf < 300; ++conf) {
    packet::append(content, header(conf, 1));
  }
  const auto [fresh, clean] =
      e2e::run_elsewhere({{"MESSAGES.DAT", content}}, {.args = {"--fresh"}});
  ASSERT_EQ(fresh.status, 0);
  put("MESSAGES.DAT", content);
  put("999.NDX", bytes(10, 1));  // stale: removed
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    e2e::run_result a;
    e2e::run_result b;
    std::thread first(
        [&] { a = e2e::run_vorndal(dir.path(), {.args = {"--fresh"}}); });
    std::thread second(
        [&] { b = e2e::run_vorndal(dir.path(), {.args = {"--fresh"}}); });
    first.join();
    second.join();
    EXPECT_TRUE((a.status == 0 && (b.status == 0 || b.status == 9)) ||
                (b.status == 0 && a.status == 9))
        << a.status << " and " << b.status;
    expect_files(clean);
  }
}

}  // namespace

namespace {

using DurableHeld = e2e::with_strace<e2e::fixture>;

// An interrupt of a directory's run, plain or --fresh, at three moments:
// in the scan, while the new files are written (held at their sync) and
// while they are put in place (held at the first rename, with interrupts
// held back): the index is as it was, or whole and new; one line says
// which, after the lines of the files put in place, its reason names the
// signal, no temporary file is left, and the
// status is 128 + the signal's number.
TEST_F(DurableHeld, AnInterruptSaysWhatItLeft) {
  const files_t rebuilt =
      e2e::run_elsewhere({{"MESSAGES.DAT", messages()}}).files;
  const std::string before_line =
      "\a\aInterrupted: the index files are as they were.\n";
  const std::string after_line =
      "\a\aInterrupted: the new index files are in place.\n";
  const struct {
    const char* mode;
    const char* held;  // the call held, as strace's fault says it
    const char* call;
    int signal;  // Linux's numbers
    const char* name;
    bool replaced;
  } cases[] = {
      {"", "read:delay_enter=1000000:when=1", "read", 2, "SIGINT", false},
      {"", "syncfs:delay_enter=1000000", "syncfs", 15, "SIGTERM", false},
      {"", "rename:delay_enter=1000000:when=1", "rename", 1, "SIGHUP", true},
      {"--fresh", "read:delay_enter=1000000:when=1", "read", 3, "SIGQUIT",
       false},
      {"--fresh", "syncfs:delay_enter=1000000", "syncfs", 10, "SIGUSR1", false},
      {"--fresh", "rename:delay_enter=1000000:when=1", "rename", 2, "SIGINT",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " held at " + c.call);
    clear();
    put("MESSAGES.DAT", messages());
    if (*c.mode != '\0') {
      put("000.NDX", bytes(5, 1));  // wrong: --fresh replaces it
    }
    const files_t before = e2e::files_in(dir.path());
    std::atomic<bool> done = false;
    std::atomic<bool> sent = false;
    std::thread interrupter([&] {
      // Held, not passing through: still in the call 200 ms later (the
      // loader's own reads at start-up are over in microseconds).
      while (!done && !sent) {
        if (e2e::vorndal_held_in(dir.path(), c.call)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (e2e::vorndal_held_in(dir.path(), c.call)) {
            sent = e2e::signal_vorndal_in(dir.path(), c.signal);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<std::string> args;
    if (*c.mode != '\0') {
      args.emplace_back(c.mode);
    }
    auto wrapper = e2e::inject_on(c.held, {dir / "MESSAGES.DAT"});
    if (std::string(c.call) != "read") {
      wrapper = e2e::inject(c.held);
    }
    const auto r = run({.args = args, .wrapper = wrapper});
    done = true;
    interrupter.join();
    ASSERT_TRUE(sent) << "the run was never held at " << c.call;
    EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.replaced ? after_line : before_line))
        << r.out;
    // The files put in place are announced before the interrupt's line.
    EXPECT_EQ(r.out.find("NDX file for Conference") != std::string::npos,
              c.replaced)
        << r.out;
    EXPECT_EQ(r.err, std::string("vorndal: .: ") + c.name + "\n");
    expect_files(c.replaced ? rebuilt : before);
  }
}

}  // namespace
