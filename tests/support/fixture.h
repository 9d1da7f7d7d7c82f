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

  // Runs vorndal; whatever happens, it must write nothing to standard error.
  run_result run(const run_options& options = {}) {
    run_result r = run_vorndal(dir.path(), options);
    EXPECT_EQ(r.err, "");
    return r;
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

}  // namespace e2e

#endif  // VORNDAL_TESTS_FIXTURE_H
