// Reading a packet zip: its end records and central directory, every
// entry checked against its local header, the packet's folder and names in
// it, and an entry's data inflated as it is read. It meets the writer
// (zip_writer.h) at the format's central_header.
#ifndef VORNDAL_ZIP_READER_H
#define VORNDAL_ZIP_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_reading.h"
#include "ndx_names.h"
#include "packet_listing.h"
#include "source.h"
#include "zip_format.h"

namespace vorndal {

// An entry of the packet zip, checked against its local header.
struct zip_item {
  central_header c;
  std::uint64_t record_at = 0;    // its local header, in the file
  std::uint64_t data_at = 0;      // its data
  std::uint64_t record_size = 0;  // header, data and data descriptor
  // Its data descriptor gives a CRC other than the directory's: taken only
  // for an entry the run reads, which checks its data against the
  // directory's CRC.
  bool descriptor_crc_differs = false;
  // Made on MS-DOS or Windows, where a '\\' is a folder's end, as Info-ZIP's
  // unzip reads it.
  bool dos_folders = false;

  // Its name as readers take it. Made when asked for rather than held: a
  // packet may hold 65,536 index files.
  std::string name() const;
};

// A packet zip as read from its file, which the packet seam opens and
// locks first.
class zip_reader {
 public:
  held_file& file() { return file_; }
  const held_file& file() const { return file_; }

  // Opens name, unless the file is open already, and reads its end records
  // and central directory, checking every entry against its local header.
  // False, with why, if it is no zip (no_zip() then says so), a damaged
  // one, or holds an encrypted entry: this tool neither reads nor copies
  // those.
  bool read(const std::string& name, std::string& why);
  bool no_zip() const { return no_zip_; }

  const zip_end& end() const { return end_; }
  std::span<const std::uint8_t> directory() const { return directory_; }
  const std::vector<zip_item>& items() const { return items_; }
  // The entries as a packet's names: top-level entries only (in the
  // packet's folder), names in any case, as in a directory.
  const packet_listing& names() const { return names_; }
  // The packet's folder as its entries spell it, "" for the top.
  const std::string& folder_written() const { return folder_written_; }
  // The index file that entry i is, if it is one.
  const index_file* index_entry(std::size_t i) const;
  // Entry i's data, inflated as it is read; nullptr, with why, if its
  // method is one this tool cannot read.
  std::unique_ptr<source> open_item(std::size_t i, std::string& why) const;

 private:
  bool read_entries(std::string& why);

  held_file file_;
  bool no_zip_ = false;
  zip_end end_;
  std::vector<std::uint8_t> directory_;  // its central directory's bytes
  std::vector<zip_item> items_;          // in the directory's order
  packet_listing names_{false, false};
  // The packet's folder in the zip, "" for the top, with its '/', as
  // readers take it; and as its entries spell it.
  std::string folder_;
  std::string folder_written_;
  // For each entry its place among the index files, if it is one.
  std::vector<std::optional<std::size_t>> index_at_;
};

}  // namespace vorndal

#endif  // VORNDAL_ZIP_READER_H
