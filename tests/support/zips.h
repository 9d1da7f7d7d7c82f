// Packet zips for the tests, made and read back byte by byte, with zlib.
#ifndef VORNDAL_TESTS_ZIPS_H
#define VORNDAL_TESTS_ZIPS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"

namespace e2e {

struct zip_entry {
  std::string name;
  bytes content;
  bool stored = false;     // else deflated
  bool encrypted = false;  // with the classic PKWARE cipher
};

// An entry as a zip writer may have written it, every field its own: the
// test's to set, where a packet from another system holds what no writer
// here would make.
struct raw_spec {
  std::string name{};  // in both headers, its bytes as they are
  bytes data{};        // as stored: compressed where method says so
  std::uint16_t method = 0;
  std::uint32_t crc = 0;  // of the inflated data
  std::size_t size = 0;   // inflated
  std::uint16_t flags = 0;
  std::uint16_t time = 0;  // DOS time and date
  std::uint16_t date = 0;
  std::uint16_t made_by = 0x031E;  // Unix, 3.0
  std::uint16_t needed = 20;
  std::uint32_t external = 0100644UL << 16;
  bytes local_extra{};
  bytes central_extra{};
  std::string comment{};
  bool descriptor = false;        // CRC and sizes after the data, zeros in
                                  // the local header (flags bit 3 set too)
  bool descriptor_signed = true;  // the descriptor's "PK\7\8"
  std::uint32_t descriptor_crc_xor = 0;  // a CRC there other than crc
};

// The raw fields of an entry as make_zip writes it: stored or deflated, dated
// 2025-12-22 10:40:00.
raw_spec spec_of(const zip_entry& e);

// Bytes around and after the zip proper.
struct zip_layout {
  std::string comment{};
  bytes stub{};  // before the first entry, as a self-extractor's
  bool offsets_count_stub = false;  // as zip -A leaves them
  bytes trailing{};                 // after the end record
  // Central CRC or compressed size of the entry named, other than its
  // local header's: a damaged directory.
  std::string central_differs{};
  std::uint32_t central_crc_xor = 0;
  std::size_t central_size_plus = 0;
};

bytes build_zip(const std::vector<raw_spec>& entries,
                const zip_layout& layout = {});

// A zip of entries, in this order, with comment as the archive's comment,
// each dated 2025-12-22 10:40:00; and the same written to path.
bytes make_zip(const std::vector<zip_entry>& entries,
               const std::string& comment = "");
bool write_zip(const std::filesystem::path& path,
               const std::vector<zip_entry>& entries,
               const std::string& comment = "");

// A zip's entries, name by name, inflated; and their names in order.
std::map<std::string, bytes> zip_contents(const std::filesystem::path& path);
std::vector<std::string> zip_names(const std::filesystem::path& path);

// The archive's comment.
std::string zip_comment(const std::filesystem::path& path);

// An entry as its central directory header has it, in a zip with no zip64
// records, such as write_zip makes: the fields this tool must copy as they
// are, its bytes as stored (compressed), and its central header and local
// record (header, data, data descriptor) raw, the header's offset zeroed.
struct raw_entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;  // DOS time and date
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::size_t size = 0;  // inflated
  bytes data;
  bytes central;
  bytes local;
  std::size_t central_at = 0;  // its headers, in the zip
  std::size_t local_at = 0;
  friend bool operator==(const raw_entry& a, const raw_entry& b) {
    return a.name == b.name && a.flags == b.flags && a.method == b.method &&
           a.time == b.time && a.date == b.date && a.data == b.data;
  }
};
std::vector<raw_entry> raw_entries(const bytes& zip);
bytes inflated(const raw_entry& e);
void PrintTo(const raw_entry& e, std::ostream* os);

// Gives e's name (of the same length), flags, method, time and date to its
// central directory header and its local header in zip.
void set_raw_entry(bytes& zip, const raw_entry& e);

// The zip as a writer to a pipe makes it: each entry's CRC and sizes in a
// data descriptor after its data (flag bit 3), zeros in its local header.
bytes streamed(const bytes& zip);

// Whether `unzip -t` finds the zip whole; nothing where there is no unzip
// (Debian package unzip) or on Windows.
std::optional<bool> unzip_accepts(const std::filesystem::path& path);

// Whether Python's zipfile reads every entry whole (testzip); nothing where
// there is no python3 or on Windows.
std::optional<bool> python_accepts(const std::filesystem::path& path);

}  // namespace e2e

#endif  // VORNDAL_TESTS_ZIPS_H
