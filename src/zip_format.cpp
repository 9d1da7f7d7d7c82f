#include "zip_format.h"

namespace vorndal {
namespace {

std::uint64_t little_endian(std::span<const std::uint8_t> bytes,
                            std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = (value << 8) | bytes[at + i - 1];
  }
  return value;
}

bool is_signature(std::span<const std::uint8_t> bytes, std::size_t at,
                  std::uint8_t third, std::uint8_t fourth) {
  return bytes.size() >= at + 4 && bytes[at] == 'P' && bytes[at + 1] == 'K' &&
         bytes[at + 2] == third && bytes[at + 3] == fourth;
}

// The local header's offset from the zip64 extra field among extra, for the
// central directory header at at, where it follows the sizes that are
// there too (those the header marks 0xFFFFFFFF).
std::optional<std::uint64_t> zip64_local_at(
    std::span<const std::uint8_t> directory, std::size_t at,
    std::span<const std::uint8_t> extra) {
  std::size_t skip = 0;
  skip += little_endian(directory, at + 24, 4) == 0xFFFFFFFF ? std::size_t{8} : std::size_t{0};
  skip += little_endian(directory, at + 20, 4) == 0xFFFFFFFF ? std::size_t{8} : std::size_t{0};
  std::size_t field = 0;
  while (extra.size() - field >= 4) {
    const std::uint64_t id = little_endian(extra, field, 2);
    const std::size_t size = little_endian(extra, field + 2, 2);
    if (size > extra.size() - field - 4) {
      return std::nullopt;
    }
    if (id == 0x0001) {
      return size < skip + 8
                 ? std::nullopt
                 : std::optional(little_endian(extra, field + 4 + skip, 8));
    }
    field += 4 + size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<central_directory> find_central_directory(
    std::span<const std::uint8_t> tail, std::uint64_t file_size) {
  if (tail.size() < kEndRecordSize || tail.size() > file_size) {
    return std::nullopt;
  }
  const std::size_t end = tail.size() - kEndRecordSize;
  if (!is_signature(tail, end, 5, 6) || little_endian(tail, end + 20, 2) != 0) {
    return std::nullopt;
  }
  central_directory found{little_endian(tail, end + 16, 4),
                          little_endian(tail, end + 12, 4),
                          little_endian(tail, end + 10, 2)};
  if (found.entries != 0xFFFF && found.size != 0xFFFFFFFF &&
      found.offset != 0xFFFFFFFF) {
    return found;
  }
  // A zip64 one: its locator names its end record, which must be the one
  // just before the locator.
  if (end < kZip64LocatorSize + kZip64EndSize) {
    return std::nullopt;
  }
  const std::size_t locator = end - kZip64LocatorSize;
  const std::size_t end64 = locator - kZip64EndSize;
  if (!is_signature(tail, locator, 6, 7) || !is_signature(tail, end64, 6, 6) ||
      little_endian(tail, locator + 8, 8) !=
          file_size - tail.size() + end64) {
    return std::nullopt;
  }
  return central_directory{little_endian(tail, end64 + 48, 8),
                           little_endian(tail, end64 + 40, 8),
                           little_endian(tail, end64 + 32, 8)};
}

std::optional<std::vector<central_entry>> central_entries(
    std::span<const std::uint8_t> directory) {
  std::vector<central_entry> entries;
  std::size_t at = 0;
  while (at < directory.size()) {
    if (directory.size() - at < kCentralHeaderSize ||
        !is_signature(directory, at, 1, 2)) {
      return std::nullopt;
    }
    const auto name_size =
        static_cast<std::uint16_t>(little_endian(directory, at + 28, 2));
    const std::size_t extra_size = little_endian(directory, at + 30, 2);
    const std::size_t comment_size = little_endian(directory, at + 32, 2);
    const std::size_t next =
        at + kCentralHeaderSize + name_size + extra_size + comment_size;
    if (next > directory.size()) {
      return std::nullopt;
    }
    std::uint64_t local_at = little_endian(directory, at + 42, 4);
    if (local_at == 0xFFFFFFFF) {
      const auto zip64 = zip64_local_at(
          directory, at, directory.subspan(at + kCentralHeaderSize + name_size,
                                           extra_size));
      if (!zip64) {
        return std::nullopt;
      }
      local_at = *zip64;
    }
    entries.push_back({at, name_size, local_at});
    at = next;
  }
  return entries;
}

}  // namespace vorndal
