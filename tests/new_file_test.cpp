// A packet zip's new file, written through its buffer: every byte reaches
// the disk, however the writes fall against the buffer's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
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
    bytes expected;
    vorndal::new_file out;
    std::string why;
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
    EXPECT_TRUE(e2e::read_file(dir / "new.tmp") == expected)
        << e2e::read_file(dir / "new.tmp").size() << " bytes, not "
        << expected.size();
  }
}

}  // namespace
