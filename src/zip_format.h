// The few zip records this tool reads itself, as pure functions of bytes:
// where a zip's central directory is, and where each entry's name lies in
// it and in the entry's local header. libzip does the rest; these serve to
// put bytes back that libzip will not write as they were.
#ifndef VORNDAL_ZIP_FORMAT_H
#define VORNDAL_ZIP_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorndal {

// The end records a zip writer leaves with no archive comment: the zip64
// end record (56 bytes) and its locator (20), when there are, then the end
// of central directory record (22), last.
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kEndRecordsMax =
    kEndRecordSize + kZip64LocatorSize + kZip64EndSize;

// A central directory header is 46 bytes, then the name; a local header is
// 30 bytes, then the name.
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;

struct central_directory {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t entries;
};

// The central directory that a zip of file_size bytes names in tail, its
// last min(file_size, kEndRecordsMax) bytes; nullopt if they are no end
// records, or if the zip has an archive comment.
std::optional<central_directory> find_central_directory(
    std::span<const std::uint8_t> tail, std::uint64_t file_size);

// One entry's place, from its central directory header.
struct central_entry {
  std::size_t at;            // its header, from the directory's start
  std::uint16_t name_size;   // the name follows the header
  std::uint64_t local_at;    // its local header, from the zip's start
};

// The entries of a central directory, in its order; nullopt if it is not
// whole headers of entries.
std::optional<std::vector<central_entry>> central_entries(
    std::span<const std::uint8_t> directory);

}  // namespace vorndal

#endif  // VORNDAL_ZIP_FORMAT_H
