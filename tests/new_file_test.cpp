// A packet zip's new file, written through its buffer: every byte reaches
// the disk, however the writes fall against the buffer's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "file_reading.h"
#include "file_replacing.h"

namespace {

using bytes = std::vector<std::uint8_t>;

TEST(NewFile, EveryByteOfEveryWriteReachesTheFile) {
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  const struct {
    const char* what;
    std::vector<std::size_t> writes;  // their sizes, in order
  } cases[] = {
      {"one byte", {1}},
      {"a buffer and one byte more", {kBuffer + 1}},
      {"a buffer, then one byte", {kBuffer, 1}},
      {"one byte short of a buffer, then two", {kBuffer - 1, 2}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::scratch_dir dir;
    const std::string name = (dir / "new.tmp").string();
    // Read back once it is in place of an old file: on Windows no other
    // handle may read it while it is being written.
    const std::string packet = (dir / "P.QWK").string();
    e2e::write_file(dir / "P.QWK", {});
    vorndal::held_file old;
    std::string why;
    ASSERT_TRUE(old.open(packet.c_str(), why)) << why;
    bytes expected;
    vorndal::new_file out;
    ASSERT_TRUE(out.create(name.c_str(), why)) << why;
    for (const std::size_t size : c.writes) {
      bytes piece(size);
      for (std::size_t i = 0; i < size; ++i) {
        piece[i] = static_cast<std::uint8_t>(expected.size() + i);
      }
      ASSERT_TRUE(out.write(piece, why)) << why;
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(out.flush(why)) << why;
    EXPECT_EQ(out.size(), expected.size());
    ASSERT_TRUE(out.sync(why)) << why;
    const vorndal::place_result placed =
        out.put_in_place(packet.c_str(), old, why);
    ASSERT_TRUE(placed == vorndal::place_result::placed ||
                placed == vorndal::place_result::placed_by_rename)
        << why;
    EXPECT_TRUE(e2e::read_file(dir / "P.QWK") == expected)
        << e2e::read_file(dir / "P.QWK").size() << " bytes, not "
        << expected.size();
  }
}

}  // namespace
