// A test fixture for runs of the real binary: a fresh directory per test.
#ifndef VORNDAL_TESTS_FIXTURE_H
#define VORNDAL_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e.h"

namespace e2e {

class fixture : public testing::Test {
 protected:
  void put(const std::string& name, const bytes& content) {
    write_file(dir / name, content);
  }

  // Empties the directory, for the next case of a table.
  void clear() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::filesystem::remove_all(entry.path());
    }
  }

  // Runs vorndal. Whatever happens, standard error holds one reason,
  // "vorndal: NAME: REASON", for each failure line (one that rings the bell)
  // on standard output, and nothing else.
  run_result run(const run_options& options = {}) {
    run_result r = run_vorndal(dir.path(), options);
    expect_a_reason_per_failure(r);
    return r;
  }

  static void expect_a_reason_per_failure(const run_result& r) {
    std::size_t failures = 0;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      if (line.find('\a') != std::string::npos) {
        ++failures;
      }
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    std::size_t reasons = 0;
    for (std::size_t at = 0; at < r.err.size(); ++reasons) {
      const std::size_t end = r.err.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a reason without its line end";
      const std::string line = r.err.substr(at, end - at);
      EXPECT_TRUE(line.starts_with("vorndal: ")) << line;
      at = end + 1;
    }
    if (!r.out.empty()) {
      EXPECT_EQ(reasons, failures) << "standard output:\n"
                                   << r.out << "standard error:\n"
                                   << r.err;
    }
  }

  // Every file in the directory, and its bytes, are those expected.
  void expect_files(const std::map<std::string, bytes>& expected) {
    const auto actual = files_in(dir.path());
    EXPECT_TRUE(actual == expected) << "actual:\n"
                                    << hex(actual) << "expected:\n"
                                    << hex(expected);
  }

  scratch_dir dir;
};

// A fixture for tests that fail or count the real binary's system calls with
// strace: each is skipped, with the reason, where strace cannot run.
template <class Base = fixture>
class with_strace : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (!have_strace()) {
      GTEST_SKIP() << "needs strace to fail or count system calls (Debian "
                      "package strace)";
    }
  }
};

}  // namespace e2e

#endif  // VORNDAL_TESTS_FIXTURE_H
