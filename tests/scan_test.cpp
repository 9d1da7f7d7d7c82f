// The scan over a message file whose reads fail part way through: a stream
// that hands out the packet's first bytes, then reports an I/O error.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "e2e.h"
#include "appender.h"
#include "dir_listing.h"
#include "scan.h"
#include "status.h"

namespace {

using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::header;

class ReadFailure : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(cwd_); }

  e2e::scratch_dir dir;

 private:
  std::filesystem::path cwd_;
};

TEST_F(ReadFailure, EndsTheScanWithAStatusAndKeepsWhatWasWritten) {
  // Conference 0 at block 2, 7 at block 3 (with a text block), 0 at block 5.
  const bytes packet =
      concat({packet::opening_block(), header(0, 1), header(7, 2),
              e2e::text_blocks(1), header(0, 1)});
  const std::string line = "\a\aMESSAGES.DAT cannot be read!\n";
  const bytes r2 = {0x00, 0x00, 0x00, 0x82, 0x00};
  const bytes r3 = {0x00, 0x00, 0x40, 0x82, 0x07};
  const bytes r5 = {0x00, 0x00, 0x20, 0x83, 0x00};
  const struct {
    std::size_t good;
    std::string out;
    int status;
    std::map<std::string, bytes> files;
  } cases[] = {
      {0, line, vorndal::kReadFailed, {}},    // opening block
      {200, line, vorndal::kReadFailed, {}},  // first header
      {2 * 128, creating(0) + line, vorndal::kReadFailed, {{"000.NDX", r2}}},
      {3 * 128 + 64,
       creating(0) + creating(7) + line,
       vorndal::kReadFailed,
       {{"000.NDX", r2}, {"007.NDX", r3}}},  // a text block
      {4 * 128 + 127,
       creating(0) + creating(7) + line,
       vorndal::kReadFailed,
       {{"000.NDX", r2}, {"007.NDX", r3}}},  // last header
      {packet.size(),
       creating(0) + creating(7),
       vorndal::kOk,
       {{"000.NDX", concat({r2, r5})}, {"007.NDX", r3}}},  // no failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.good);
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove(entry.path());
    }
    std::FILE* fd = e2e::stream_failing_after(packet, c.good);
    if (fd == nullptr) {
      GTEST_SKIP() << "this C library cannot make a stream that fails on "
                      "demand (glibc's fopencookie)";
    }
    vorndal::dir_listing listing;
    vorndal::appender files(listing);
    testing::internal::CaptureStdout();
    vorndal::file_source in(fd);  // closes it
    const int status = vorndal::scan_messages(in, "MESSAGES.DAT", files);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(status, c.status);
    const auto actual = e2e::files_in(".");
    EXPECT_TRUE(actual == c.files) << e2e::hex(actual);
  }
}

}  // namespace
