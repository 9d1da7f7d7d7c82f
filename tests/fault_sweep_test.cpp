// The real binary with each of its system calls after start-up failed in
// turn, one per run: whatever fails, it must not crash, must write nothing to
// standard error, and must leave each index file as it was or whole, as the
// clean run writes it, never an empty new one; it ends either with exactly
// the clean run's files (status 0, or 6 when only the console failed) or
// with a non-zero status and a line that says what failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"
#ifndef VORNDAL_NO_ZIP
#include "zips.h"
#endif

namespace {

using e2e::bytes;
using e2e::concat;
using e2e::header;
using packet::opening_block;

using e2e::files_t;

// Under the sanitizers their runtime maps memory as the run goes and dies
// when it cannot: those calls are its own, not the tool's.
#ifdef VORNDAL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool is_memory_call(const std::string& call) {
  return call == "mmap" || call == "munmap" || call == "mprotect" ||
         call == "brk" || call == "madvise" || call == "mremap";
}

// The system calls of a run as strace -o wrote them, by name, in order.
std::vector<std::string> calls_in(const std::filesystem::path& trace) {
  std::vector<std::string> calls;
  std::ifstream f(trace);
  for (std::string line; std::getline(f, line);) {
    const auto paren = line.find('(');
    if (paren != std::string::npos && !line.starts_with("+++") &&
        !line.starts_with("---")) {
      calls.push_back(line.substr(0, paren));
    }
  }
  return calls;
}

class FaultSweep : public e2e::fixture {
 protected:
  // Conferences 0, 42 (with an old lower-case file holding a record, which
  // a plain run leaves alone), 7 (with another producer's empty file, which
  // it appends to) and 0 again.
  const bytes packet_ =
      concat({opening_block(), header(0, 1), header(42, 2), e2e::text_blocks(1),
              header(7, 1), header(0, 1)});
  const bytes old_ = {0x11, 0x22, 0x33, 0x44, 0x55};

  void lay_out() {
    clear();
    put("MESSAGES.DAT", packet_);
    put("042.ndx", old_);
    put("0007.ndx", {});
  }

  // Runs vorndal with args once under strace, calling check on that clean
  // run, then once for each system call it made after opening the message
  // file, with that call failed, in a directory laid out afresh, calling
  // check on each.
  void sweep(const std::vector<std::string>& args,
             const std::function<void(const e2e::run_result&)>& check,
             const std::function<void()>& lay = {},
             const std::string& first_file = "MESSAGES.DAT") {
    const auto lay_out = [&] {
      if (lay) {
        lay();
      } else {
        this->lay_out();
      }
    };
    e2e::scratch_dir trace_dir;
    const auto trace = trace_dir / "trace";
    lay_out();
    auto traced = e2e::under_strace();
    traced.insert(traced.end(), {"-o", trace.string()});
    last_fault_.clear();
    check(run({.args = args, .wrapper = traced}));
    const std::vector<std::string> calls = calls_in(trace);

    // Start-up is the loader's and the C library's: it ends where the tool
    // opens the message file, the first call it makes of its own that can
    // fail.
    std::ifstream f(trace);
    std::size_t first = 0;
    for (std::string line; std::getline(f, line);) {
      if (line.find(first_file) != std::string::npos &&
          !line.starts_with("execve")) {
        break;
      }
      if (line.find('(') != std::string::npos && !line.starts_with("+++")) {
        ++first;
      }
    }
    ASSERT_LT(first, calls.size()) << "the trace never opens " << first_file;

    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < first; ++i) {
      ++seen[calls[i]];
    }
    int runs = 0;
    for (std::size_t i = first; i < calls.size(); ++i) {
      const std::string& call = calls[i];
      const int k = ++seen[call];
      // The kernel's brk never fails with an error (it returns the old
      // break), and an injected one leaves the C library's break pointer
      // garbage: it is no fault a run can meet.
      if (call == "exit_group" || call == "brk" ||
          (kSanitized && is_memory_call(call))) {
        continue;
      }
      std::vector<std::string> errors = {"EIO"};
      if (call == "write" || call == "writev") {
        errors.push_back("ENOSPC");
      }
      for (const std::string& error : errors) {
        last_fault_ = call + ":error=" + error + ":when=" + std::to_string(k);
        SCOPED_TRACE(last_fault_);
        lay_out();
        check(run({.args = args, .wrapper = e2e::inject(last_fault_)}));
        ++runs;
      }
    }
    EXPECT_GT(runs, 10) << "the sweep failed too few calls to mean anything";
  }

  std::string last_fault_;

  // What a run with one failed call left, against the clean run's files.
  void check_against(const files_t& clean, const e2e::run_result& r) {
    ASSERT_NE(r.status, -1) << "the process did not exit";
    const files_t left = e2e::files_in(dir.path());
    for (const auto& [name, content] : left) {
      SCOPED_TRACE(name);
      const auto it = clean.find(name);
      ASSERT_NE(it, clean.end()) << "a file the clean run does not make";
      if (name == "MESSAGES.DAT") {
        EXPECT_TRUE(content == packet_) << "the message file was changed";
        continue;
      }
      // Each index file as it was, or whole: nothing is appended to a live
      // file, and no file is made but whole.
      const bool was_there = name == "042.ndx" || name == "0007.ndx";
      const bytes& before = name == "042.ndx" ? old_ : bytes{};
      if (name != "0007.ndx") {
        EXPECT_FALSE(content.empty()) << "an empty new index file";
      }
      EXPECT_TRUE((was_there && content == before) || content == it->second)
          << "neither as it was nor whole: " << e2e::hex(content) << " against "
          << e2e::hex(it->second);
    }
    // Status 6: only the console failed, and the index is complete; there
    // may be no console to tell it on. Status 8 is the clean run's: 042.ndx
    // was left alone.
    if (r.status == 8 || r.status == 6) {
      EXPECT_TRUE(left == clean)
          << "status " << r.status << ", but the files differ:\n"
          << e2e::hex(left) << "clean:\n"
          << e2e::hex(clean);
    } else {
      EXPECT_NE(r.out.find('\a'), std::string::npos)
          << "status " << r.status << " and no failure line:\n"
          << r.out;
    }
  }
};
using FaultSweepTraced = e2e::with_strace<FaultSweep>;

TEST_F(FaultSweepTraced, EverySystemCallFailedInTurn) {
  files_t clean;
  sweep({}, [&](const e2e::run_result& r) {
    if (clean.empty()) {
      ASSERT_EQ(r.status, 8) << r.out;
      clean = e2e::files_in(dir.path());
      return;
    }
    check_against(clean, r);
  });
}

// The same for a rebuild from scratch, over doubled old files in two
// spellings: whatever fails, each index file is whole and either as it was
// or as the clean rebuild makes it; if the run says that nothing was
// replaced, every old file is as it was and no temporary file is left but
// one whose removal was the failed call; and another --fresh run mends
// everything.
TEST_F(FaultSweepTraced, FreshRebuildFailedInTurn) {
  files_t clean;
  files_t old;
  sweep({"--fresh"}, [&](const e2e::run_result& r) {
    if (clean.empty()) {
      ASSERT_EQ(r.status, 0) << r.out;
      clean = e2e::files_in(dir.path());
      lay_out();
      old = e2e::files_in(dir.path());
      return;
    }
    ASSERT_NE(r.status, -1) << "the process did not exit";
    const files_t left = e2e::files_in(dir.path());
    const bool nothing_replaced = r.out.ends_with(e2e::nothing_replaced());
    for (const auto& [name, content] : left) {
      SCOPED_TRACE(name);
      if (name.starts_with("~vorndal-")) {
        EXPECT_TRUE(last_fault_.starts_with("unlink"))
            << "a temporary file left behind";
        continue;
      }
      const auto was = old.find(name);
      const auto is = clean.find(name);
      EXPECT_TRUE(
          (was != old.end() && content == was->second) ||
          (!nothing_replaced && is != clean.end() && content == is->second))
          << "neither old nor new: " << e2e::hex(content);
    }
    if (nothing_replaced) {
      for (const auto& [name, content] : old) {
        EXPECT_TRUE(left.contains(name)) << name << " was lost";
      }
    }
    if (r.status == 0 || r.status == 6) {
      EXPECT_TRUE(left == clean) << e2e::hex(left);
    } else {
      EXPECT_NE(r.out.find('\a'), std::string::npos) << r.out;
    }
    EXPECT_EQ(run({.args = {"--fresh"}}).status, 0);
    EXPECT_TRUE(e2e::files_in(dir.path()) == clean) << "not mended";
  });
}

#ifndef VORNDAL_NO_ZIP
// The same for a packet zip's rebuild: whatever fails, the packet is
// either exactly as it was, with a line that says what failed, or exactly
// the clean rebuild's (a failure after it was put in place is told too),
// and no new packet is left beside it but one whose removal was the failed
// call.
TEST_F(FaultSweepTraced, ZipRebuildFailedInTurn) {
  const std::vector<e2e::zip_entry> entries = {
      {"MESSAGES.DAT", packet_},
      {"042.ndx", old_, true},
      {"0007.ndx", {}, true},
      {"README", {'k', 'e', 'e', 'p'}}};
  bytes original;
  bytes rebuilt;
  const auto lay = [&] {
    clear();
    ASSERT_TRUE(e2e::write_zip(dir / "P.QWK", entries));
  };
  sweep(
      {"P.QWK"},
      [&](const e2e::run_result& r) {
        if (rebuilt.empty()) {
          ASSERT_EQ(r.status, 0) << r.out;
          rebuilt = e2e::read_file(dir / "P.QWK");
          lay();
          original = e2e::read_file(dir / "P.QWK");
          return;
        }
        ASSERT_NE(r.status, -1) << "the process did not exit";
        const files_t left = e2e::files_in(dir.path());
        for (const auto& [name, content] : left) {
          if (name != "P.QWK") {
            EXPECT_TRUE(last_fault_.starts_with("unlink"))
                << name << " left behind";
          }
        }
        ASSERT_TRUE(left.contains("P.QWK")) << "the packet was lost";
        const bytes& now = left.at("P.QWK");
        EXPECT_TRUE(now == original || now == rebuilt)
            << "neither the old packet nor the new";
        if (r.status == 0 || r.status == 6) {
          EXPECT_TRUE(now == rebuilt) << "status " << r.status;
        } else {
          EXPECT_NE(r.out.find('\a'), std::string::npos)
              << "status " << r.status << " and no failure line:\n"
              << r.out;
        }
        EXPECT_EQ(run({.args = {"P.QWK"}}).status, 0);
        EXPECT_TRUE(e2e::read_file(dir / "P.QWK") == rebuilt) << "not mended";
      },
      lay, "P.QWK");
}
#endif

}  // namespace
