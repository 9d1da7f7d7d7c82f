// End-to-end tests of failures: each reaches the console as one line and the
// exit status, the scan carries on where it can, and no index file is left
// holding part of a record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e.h"
#include "fixture.h"
#include "packet.h"

namespace {

using e2e::banner;
using e2e::bytes;
using e2e::concat;
using e2e::creating;
using e2e::header;
using e2e::text_blocks;
using packet::opening_block;

// Conference 0, 7, 0, 7, 0: blocks 2, 3, 4, 5, 6.
bytes interleaved() {
  return concat({opening_block(), header(0, 1), header(7, 1), header(0, 1),
                 header(7, 1), header(0, 1)});
}

// Conference 0's records in the packet above.
const bytes kConf0 = {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00,
                      0x83, 0x00, 0x00, 0x00, 0x40, 0x83, 0x00};

using Failure = e2e::fixture;

TEST_F(Failure, IndexNameIsADirectory) {
  put("MESSAGES.DAT", interleaved());
  std::filesystem::create_directory(dir / "007.NDX");
  const auto r = run();
  const std::string line = "\a\a007.NDX cannot be opened!\n";
  EXPECT_EQ(r.out, banner() + creating(0) + line + line + "\n");
  EXPECT_EQ(r.status, 100);
  expect_files({{"MESSAGES.DAT", interleaved()},
                {"000.NDX", kConf0},
                {"007.NDX", {'<', 'd', 'i', 'r', '>'}}});
}

TEST_F(Failure, DiskFull) {
  put("MESSAGES.DAT", interleaved());
  std::filesystem::create_symlink("/dev/full", dir / "007.NDX");
  const auto r = run();
  const std::string line = "Error writing output file!\a\n";
  EXPECT_EQ(r.out, banner() + creating(0) + line + line + "\n");
  EXPECT_EQ(r.status, 101);
  expect_files({{"MESSAGES.DAT", interleaved()},
                {"000.NDX", kConf0},
                {"007.NDX", bytes{'-', '>', ' ', '/', 'd', 'e', 'v', '/', 'f',
                                  'u', 'l', 'l'}}});
}

// A file-size limit 3 bytes past 007.NDX's end: the write can only partly
// succeed, and the part that got through is cut back off.
TEST_F(Failure, PartialWriteIsCutBack) {
  put("MESSAGES.DAT", interleaved());
  const bytes old007(995, 0x11);
  e2e::write_file(dir / "007.NDX", old007);
  const auto r = run({.file_size_limit = 998});
  const std::string line = "Error writing output file!\a\n";
  EXPECT_EQ(r.out, banner() + creating(0) + line + line + "\n");
  EXPECT_EQ(r.status, 101);
  expect_files({{"MESSAGES.DAT", interleaved()},
                {"000.NDX", kConf0},
                {"007.NDX", old007}});
}

// The first failure decides the exit status.
TEST_F(Failure, FirstFailureIsTheStatus) {
  const bytes content = concat({opening_block(), header(7, 1), header(9, 1)});
  put("MESSAGES.DAT", content);
  std::filesystem::create_directory(dir / "007.NDX");
  std::filesystem::create_symlink("/dev/full", dir / "009.NDX");
  const auto r = run();
  EXPECT_EQ(r.out, banner() + "\a\a007.NDX cannot be opened!\n" +
                       "Error writing output file!\a\n" + "\n");
  EXPECT_EQ(r.status, 100);
}

TEST_F(Failure, MessageFileIsADirectory) {
  std::filesystem::create_directory(dir / "MESSAGES.DAT");
  const auto r = run();
  EXPECT_EQ(r.out, banner() + "\a\aMESSAGES.DAT cannot be read!\n" + "\n");
  EXPECT_EQ(r.status, 3);
  expect_files({{"MESSAGES.DAT", {'<', 'd', 'i', 'r', '>'}}});
}

}  // namespace

namespace {

// Writes b at block number n (from 1) of the file at path.
void put_block(const std::filesystem::path& path, std::uint64_t n,
               const bytes& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>((n - 1) * packet::kBlock));
  f.write(reinterpret_cast<const char*>(b.data()),
          static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(f.good());
}

// A sparse 2 GiB message file whose headers reach past block 2^24, the last
// block number an MBF single holds exactly. The header at 2^24 is indexed;
// the next one stops the scan with a line and a status of its own.
TEST_F(Failure, HeaderPastBlock2To24) {
  const auto path = dir / "MESSAGES.DAT";
  e2e::write_file(path, opening_block());
  std::filesystem::resize_file(
      path, (std::uint64_t{1} << 24) * packet::kBlock + packet::kBlock);
  put_block(path, 2, header(1, 9999999));
  put_block(path, 10000001, header(1, 6777215));
  put_block(path, 16777216, header(2, 1));
  put_block(path, 16777217, header(2, 1));
  const auto r = run();
  EXPECT_EQ(r.out, banner() + creating(1) + creating(2) +
                       "\a\aMessage at block 16777217 is past block 16777216, "
                       "the last an index can point to!\n" +
                       "\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(
      e2e::hex(e2e::read_file(dir / "001.NDX")),
      e2e::hex({0x00, 0x00, 0x00, 0x82, 0x01, 0x81, 0x96, 0x18, 0x98, 0x01}));
  EXPECT_EQ(e2e::hex(e2e::read_file(dir / "002.NDX")),
            e2e::hex({0x00, 0x00, 0x00, 0x99, 0x02}));
}

}  // namespace
