// Writing a packet's new zip, entry by entry, through a buffer and the
// system's own copy; index entries deflated in memory, as they are small.
#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "memory_index.h"
#include "ndx_names.h"
#include "zip_format.h"

namespace vorndal {
namespace {

// The deflate level of the index entries a rebuild writes: the fastest.
// Records compress well at any level (five bytes, four of them an MBF
// number that grows slowly), and the default level takes several times as
// long for a few per cent.
constexpr int kIndexLevel = 1;

// The new packet, as it is written: the bytes out holds, the central
// directory that will follow them, and the deflaters of its index entries,
// each made once and reset for every entry: a reset clears the deflater's
// hash table, so small entries (most, with many conferences) get one with
// a small table, and 65,536 of them cost no more than their records.
struct new_zip {
  new_zip(new_file& to, std::uint64_t by) : out(to), shift(by) {}
  ~new_zip() {
    for (deflater_state& s : deflaters) {
      if (s.ready) {
        deflateEnd(&s.z);
      }
    }
  }
  new_zip(const new_zip&) = delete;
  new_zip& operator=(const new_zip&) = delete;

  // A deflater for an entry of size bytes, ready; nullptr if zlib cannot
  // start.
  z_stream* deflater(std::uint64_t size) {
    constexpr std::uint64_t kSmall = std::uint64_t{64} * 1024;
    deflater_state& s = deflaters[size < kSmall ? 0 : 1];
    if (s.ready) {
      return deflateReset(&s.z) == Z_OK ? &s.z : nullptr;
    }
    s.ready = deflateInit2(&s.z, kIndexLevel, Z_DEFLATED, -MAX_WBITS,
                           size < kSmall ? 1 : 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return s.ready ? &s.z : nullptr;
  }

  struct deflater_state {
    z_stream z{};
    bool ready = false;
  };

  new_file& out;
  std::uint64_t shift;  // as the old packet counts its offsets
  std::vector<std::uint8_t> directory;
  std::uint64_t entries = 0;
  std::array<deflater_state, 2> deflaters{};
  std::vector<std::uint8_t> deflated;  // an entry's, before it is written
};

// Deflates pieces, size bytes in all, into z.deflated. Deflated in memory
// first, where the index already is: the local header needs the compressed
// size, and a write back over it would cost a call per entry. The size
// deflated, or nullopt with why.
std::optional<std::uint64_t> deflate_pieces(
    new_zip& z, std::span<const std::span<const std::uint8_t>> pieces,
    std::uint64_t size, std::string& why) {
  z_stream* d = z.deflater(size);
  if (d == nullptr) {
    why = "zlib cannot start";
    return std::nullopt;
  }
  z.deflated.resize(deflateBound(d, static_cast<uLong>(size)) + 64);
  d->next_out = z.deflated.data();
  d->avail_out = static_cast<uInt>(z.deflated.size());
  int r = Z_OK;
  for (const auto piece : pieces) {
    if (piece.empty()) {
      continue;
    }
    d->next_in = const_cast<Bytef*>(piece.data());
    d->avail_in = static_cast<uInt>(piece.size());
    r = deflate(d, Z_NO_FLUSH);
    if (r != Z_OK || d->avail_in != 0) {
      break;
    }
  }
  if (r == Z_OK) {
    r = deflate(d, Z_FINISH);
  }
  if (r != Z_STREAM_END) {
    why = "zlib cannot deflate it";
    return std::nullopt;
  }
  return d->total_out;
}

// Writes a rebuilt index file under name into z, in the method, time and
// attributes of the message file's entry (messages): stored where it is
// stored, else deflated. A rebuild of the same packet gives the same bytes.
bool write_index_entry(new_zip& z, const std::string& name,
                       const rebuilt_file& file, const central_header& messages,
                       std::string& why) {
  new_entry e;
  e.name = name;
  e.made_by = messages.made_by;
  e.method = messages.method == kStored ? kStored : kDeflated;
  e.time = messages.time;
  e.date = messages.date;
  e.external = messages.external;
  uLong crc = 0;
  for (const auto piece : file.pieces) {
    crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
    e.uncompressed += piece.size();
  }
  e.crc = static_cast<std::uint32_t>(crc);
  const std::uint64_t at = z.out.size();
  if (e.method == kStored) {
    e.compressed = e.uncompressed;
    if (!z.out.write(local_header_of(e), why)) {
      return false;
    }
    for (const auto piece : file.pieces) {
      if (!z.out.write(piece, why)) {
        return false;
      }
    }
  } else {
    const std::optional<std::uint64_t> size =
        deflate_pieces(z, file.pieces, e.uncompressed, why);
    if (!size) {
      return false;
    }
    e.compressed = *size;
    if (!z.out.write(local_header_of(e), why) ||
        !z.out.write(std::span(z.deflated.data(), *size), why)) {
      return false;
    }
  }
  const std::vector<std::uint8_t> central = central_header_of(e, at - z.shift);
  z.directory.insert(z.directory.end(), central.begin(), central.end());
  ++z.entries;
  return true;
}

// Copies entry i into z as it is: its local record byte for byte, its
// central header with its new offset.
bool copy_item(new_zip& z, const zip_reader& zip, std::size_t i,
               const std::string& shown, std::string& why) {
  const zip_item& e = zip.items()[i];
  const held_file& file = zip.file();
  const std::uint64_t at = z.out.size();
  // In pieces, each shown on the progress line: a message file of a few
  // gigabytes is one entry, copied for seconds.
  constexpr std::uint64_t kPiece = std::uint64_t{16} << 20;
  for (std::uint64_t done = 0; done < e.record_size;) {
    const std::uint64_t n = std::min(kPiece, e.record_size - done);
    if (!z.out.copy_from(file, e.record_at + done, n, why)) {
      return false;
    }
    done += n;
    show_writing(shown, z.out.size(), file.size());
  }
  const std::vector<std::uint8_t> central = moved_central_header(
      zip.directory().subspan(e.c.at, e.c.size), e.c, at - z.shift);
  z.directory.insert(z.directory.end(), central.begin(), central.end());
  ++z.entries;
  show_writing(shown, z.out.size(), file.size());
  return true;
}

}  // namespace

bool write_new_zip(new_file& out, const zip_reader& zip, const index_plan& plan,
                   const std::string& shown, std::string& why) {
  const std::vector<zip_item>& items_ = zip.items();
  const zip_end& end_ = zip.end();
  const held_file& file_ = zip.file();
  new_zip z(out, end_.shift);
  std::uint64_t first = end_.directory_at;
  for (const zip_item& e : items_) {
    first = std::min(first, e.record_at);
  }
  if (first > 0 && !out.copy_from(file_, 0, first, why)) {
    return false;
  }
  // What becomes of each index entry: the plan of the slot it is the own
  // file of, or nothing (removed).
  std::vector<const slot_plan*> of_entry(items_.size());
  for (const slot_plan& s : plan.slots) {
    if (s.own != nullptr) {
      of_entry[s.own->entry] = &s;
    }
  }
  const central_header& messages =
      items_[zip.names().entry_of(packet_file::messages)].c;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const slot_plan* s = of_entry[i];
    if (zip.index_entry(i) != nullptr && s == nullptr) {
      continue;  // removed
    }
    const bool ok = s == nullptr || s->action == slot_action::right
                        ? copy_item(z, zip, i, shown, why)
                        : write_index_entry(z, zip.folder_written() + s->name(),
                                            *s->file, messages, why);
    if (!ok) {
      return false;
    }
  }
  for (const slot_plan& s : plan.slots) {
    if (s.action == slot_action::make &&
        !write_index_entry(z, zip.folder_written() + s.name(), *s.file,
                           messages, why)) {
      return false;
    }
  }
  const std::uint64_t directory_at = out.size();
  if (!out.write(z.directory, why)) {
    return false;
  }
  const std::uint64_t end64_at = out.size();
  return out.write(end_records(end_, z.entries, z.directory.size(),
                               directory_at - z.shift, end64_at - z.shift),
                   why) &&
         out.flush(why);
}

}  // namespace vorndal
