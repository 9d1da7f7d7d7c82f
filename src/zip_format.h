// The zip records a packet zip is made of, as pure functions of bytes: the
// end records that say where the central directory is, each entry's central
// directory header and local header, the check that the two agree, and the
// headers and end records of a new zip that copies the old one's entries.
//
//   local header (30)   PK\3\4  needed@4 flags@6 method@8 time@10 date@12
//                       crc@14 compressed@18 size@22 name_len@26
//                       extra_len@28, then the name and the extra fields;
//                       then the data, then a data descriptor if flags bit 3
//                       ([PK\7\8] crc, compressed, size: 4 bytes each, 8 for
//                       zip64)
//   central header (46) PK\1\2  made_by@4 needed@6 flags@8 method@10 time@12
//                       date@14 crc@16 compressed@20 size@24 name_len@28
//                       extra_len@30 comment_len@32 disk@34 internal@36
//                       external@38 local_at@42, then name, extra, comment
//   zip64 end (56)      PK\6\6  record_size@4 (8) made_by@12 needed@14
//                       disk@16 directory_disk@20 entries_here@24 (8)
//                       entries@32 (8) directory_size@40 (8)
//                       directory_at@48 (8)
//   zip64 locator (20)  PK\6\7  disk@4 end64_at@8 (8) disks@16
//   end record (22)     PK\5\6  disk@4 directory_disk@6 entries_here@8
//                       entries@10 directory_size@12 directory_at@16
//                       comment_len@20, then the archive comment
// A field of all ones (0xFFFF, 0xFFFFFFFF) says the value is in a zip64
// record or extra field (id 0x0001) instead.
#ifndef VORNDAL_ZIP_FORMAT_H
#define VORNDAL_ZIP_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorndal {

inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kDataDescriptorMax = 24;

// Bytes a transfer may leave after the end record (XMODEM's 0x1A or NULs,
// a modem's padding): taken, as unzip takes them, as long as the end record
// stands in the zip's last 64 KiB beside its comment.
inline constexpr std::size_t kTrailingMax = 0xFFFF;

// How many of a zip's last bytes find_end needs: the end record with the
// longest comment, the zip64 records before it, and trailing bytes.
inline constexpr std::size_t kTailMax =
    kEndRecordSize + 0xFFFF + kZip64LocatorSize + kZip64EndSize + kTrailingMax;

// The compression methods this tool reads.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// Little-endian numbers, read and put.
std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at,
                     std::size_t size);
void put_le(std::vector<std::uint8_t>& bytes, std::size_t at,
            std::uint64_t value, std::size_t size);
void append_le(std::vector<std::uint8_t>& bytes, std::uint64_t value,
               std::size_t size);

// Where a zip's central directory and end records are.
struct zip_end {
  std::uint64_t directory_at = 0;  // in the file
  std::uint64_t directory_size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end_at = 0;  // its end records, in the file
  // The bytes before the zip proper that its offsets do not count: a
  // self-extractor's stub put before a zip without adjusting them (zip -A
  // adjusts them, and leaves 0 here). A file position is a stated offset
  // plus shift.
  std::uint64_t shift = 0;
  std::vector<std::uint8_t> end64;   // the zip64 end record, if any
  std::vector<std::uint8_t> record;  // the end record and its comment
};

// The end records of a zip of file_size bytes whose last bytes are tail
// (min(file_size, kTailMax) of them). nullopt, with why, if tail holds
// none that are sound.
std::optional<zip_end> find_end(std::span<const std::uint8_t> tail,
                                std::uint64_t file_size, std::string& why);

// One entry, as its central directory header has it, the zip64 values in
// place of the fields that point at them.
struct central_header {
  std::size_t at = 0;    // in the directory's bytes
  std::size_t size = 0;  // the whole header: 46, name, extra, comment
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t local_at = 0;  // as stated: the file position less shift
  std::uint32_t external = 0;
  std::string name;  // its bytes as they are
  // Where in the directory's bytes the local header's offset is: at + 42,
  // or inside the zip64 extra field.
  std::size_t local_at_field = 0;
  bool local_at_in_zip64 = false;
};

// The header at at in a central directory. nullopt, with why, if there is
// no whole header there.
std::optional<central_header> read_central_header(
    std::span<const std::uint8_t> directory, std::size_t at, std::string& why);

// The headers of a central directory, in its order. nullopt, with why, if
// it is not whole headers.
std::optional<std::vector<central_header>> read_central_directory(
    std::span<const std::uint8_t> directory, std::string& why);

// The length of the local header that begins local (its 30 bytes, name and
// extra), from its first 30 bytes.
std::size_t local_header_size(std::span<const std::uint8_t> local);

// Checks entry c's local header, whole in local, against c: the same name,
// method, flags, CRC and sizes (or zeros there and a data descriptor, flag
// bit 3). False, with why, if they disagree.
bool local_agrees(std::span<const std::uint8_t> local, const central_header& c,
                  std::string& why);

// Whether the local header local says the entry's sizes are zip64's.
bool local_is_zip64(std::span<const std::uint8_t> local);

// The length of the data descriptor that after (the bytes after entry c's
// data, up to kDataDescriptorMax) begins with, one that gives c's CRC and
// sizes, or else c's sizes with another CRC (crc_differs then set);
// nullopt if none does.
std::optional<std::size_t> data_descriptor_size(
    std::span<const std::uint8_t> after, const central_header& c, bool zip64,
    bool* crc_differs = nullptr);

// Entry c's central header, header (its bytes in the old directory), for a
// zip in which its local header is at local_at, as stated: only the offset
// changed, in a zip64 extra field where it needs one (and was there, or is
// now too large for its 4 bytes).
std::vector<std::uint8_t> moved_central_header(
    std::span<const std::uint8_t> header, const central_header& c,
    std::uint64_t local_at);

// An entry this tool makes: an index file.
struct new_entry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t method = kStored;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;  // an index file is below 4 GiB
  std::uint64_t uncompressed = 0;
  std::uint32_t external = 0;
};

std::vector<std::uint8_t> local_header_of(const new_entry& e);
std::vector<std::uint8_t> central_header_of(const new_entry& e,
                                            std::uint64_t local_at);

// The end records for a zip whose central directory, of entries headers and
// size bytes, is at directory_at (as stated), with old's comment, disk
// numbers and zip64 end record's fields: zip64 records where old had them
// or the numbers need them, with end64_at (as stated) where they go.
std::vector<std::uint8_t> end_records(const zip_end& old, std::uint64_t entries,
                                      std::uint64_t size,
                                      std::uint64_t directory_at,
                                      std::uint64_t end64_at);

}  // namespace vorndal

#endif  // VORNDAL_ZIP_FORMAT_H
