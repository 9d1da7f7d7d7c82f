// The scan over a message file whose reads fail part way through: a stream
// that hands out the packet's first bytes, then reports an I/O error.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "e2e.h"
#include "vorndal.h"

namespace {

using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::header;

struct failing_source {
  bytes data;
  std::size_t good;  // bytes delivered before the error
  std::size_t pos = 0;
};

ssize_t read_then_fail(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<failing_source*>(cookie);
  const std::size_t end = std::min(s->good, s->data.size());
  if (s->pos >= end) {
    if (s->pos < s->data.size()) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  const std::size_t n = std::min(size, end - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

class ReadFailure : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_), 0); }

  e2e::scratch_dir dir;

 private:
  char cwd_[4096];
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
    failing_source source{packet, c.good};
    cookie_io_functions_t io{};
    io.read = read_then_fail;
    FILE* fd = fopencookie(&source, "rb", io);
    ASSERT_NE(fd, nullptr);
    vorndal::ndx_files files;
    testing::internal::CaptureStdout();
    const int status = vorndal::scan_messages(fd, "MESSAGES.DAT", files);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    std::fclose(fd);
    EXPECT_EQ(status, c.status);
    const auto actual = e2e::files_in(".");
    EXPECT_TRUE(actual == c.files) << e2e::hex(actual);
  }
}

}  // namespace
