// The scan over a message file whose reads fail part way through: a stream
// that hands out the packet's first bytes, then reports an I/O error.
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "fill.h"
#include "memory_index.h"
#include "packet_dir.h"
#include "plan.h"
#include "status.h"

namespace {

using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::header;
using e2e::text_blocks;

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
    // The plain run's road: the scan into memory, then the files made, and
    // the failure that ended the scan told after their lines.
    vorndal::directory_packet p(".");
    p.list();
    vorndal::memory_index index;
    vorndal::fill_result result;
    vorndal::scan_failure ended;
    testing::internal::CaptureStdout();
    vorndal::file_source in(fd);  // closes it
    int status = vorndal::scan_messages(in, "MESSAGES.DAT", index, {}, &ended);
    const vorndal::rebuilt_index rebuild = vorndal::rebuilt_files(index);
    const vorndal::index_plan plan = p.plan(rebuild.files);
    status = vorndal::first_failure(
        status, vorndal::fill_index(plan, index.slots_met(), result));
    ended.tell_now();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(status, c.status);
    const auto actual = e2e::files_in(".");
    EXPECT_TRUE(actual == c.files) << e2e::hex(actual);
  }
}

// A sink that keeps what the scan hands it.
class recording_sink final : public vorndal::record_sink {
 public:
  struct taken {
    std::uint32_t b;
    std::uint16_t conf;
    bool to_user;
    bool to_all = false;
    bool operator==(const taken&) const = default;
  };
  int take(std::uint32_t b, std::uint16_t conf, bool to_user, bool to_all,
           std::string_view /*to*/) override {
    records.push_back({b, conf, to_user, to_all});
    return vorndal::kOk;
  }
  std::vector<taken> records;
};

// A source over bytes in memory.
class bytes_source final : public vorndal::source {
 public:
  explicit bytes_source(const bytes& data) : data_(data) {}
  std::size_t read(std::uint8_t* to, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, to);
    at_ += n;
    return n;
  }
  bool failed() const override { return false; }
  const std::string& reason() const override { return none_; }

 private:
  const bytes& data_;
  std::size_t at_ = 0;
  std::string none_;
};

// The walk hands the sink each message's block, conference and whether it
// is to the user or to ALL, in file order, and nothing for what is no
// message.
TEST(Scan, HandsEachMessageToTheSink) {
  packet::header to_me;
  to_me.to = "ANN SMITH";
  to_me.conf = 300;
  to_me.blocks = 2;
  bytes ballot = header(5, 1);
  ballot[0] = 'V';
  bytes no_colon = header(9, 1);
  no_colon[18] = ' ';
  const bytes packet =
      concat({packet::opening_block(), header(0, 1),
              packet::header_block(to_me), text_blocks(1), ballot, no_colon,
              header(7, 3), text_blocks(2), header(0, 0), header(42, 1)});
  vorndal::control_info control;
  control.present = true;
  vorndal::set_name(control.user, "Ann Smith");
  control.conferences.set(300);
  bytes_source in(packet);
  recording_sink sink;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vorndal::scan_messages(in, "MESSAGES.DAT", sink, control),
            vorndal::kOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  using taken = recording_sink::taken;
  // A count of 0 still takes its header block; the others are to ALL.
  const std::vector<taken> expected = {{2, 0, false, true},
                                       {3, 300, true, false},
                                       {7, 7, false, true},
                                       {10, 0, false, true},
                                       {11, 42, false, true}};
  EXPECT_EQ(sink.records, expected);
}

}  // namespace
