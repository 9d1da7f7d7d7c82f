/*
 * Builds zips from descriptions of their entries, well formed or damaged on request, and takes
 * zips apart again into raw entries. On the way out, write_zip calls make_zip, which turns each
 * entry into a raw_spec and hands them to build_zip. On the way in, end_record finds the end
 * record, and raw_entries walks the directory from there for zip_contents, zip_names and streamed.
 * The positions in a raw_entry hold only for the bytes it was read from, so set_raw_entry needs
 * that same zip. unzip_accepts and python_accepts ask outside programs for a second opinion.
 */
#include "zips.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

// Zips are made byte by byte here, and read back the same way, with zlib
// for the data: independent of the tool's own reader and writer.
namespace e2e {

namespace {

// Zip numbers are little-endian: bytes 34 12 read as 0x1234. A position past the end throws from
// at() instead of reading stray memory.
unsigned word(const bytes& b, std::size_t at) {
  return b.at(at) | (unsigned{b.at(at + 1)} << 8);
}

std::size_t dword(const bytes& b, std::size_t at) {
  return word(b, at) | (std::size_t{word(b, at + 2)} << 16);
}

// Overwrites two bytes in place and never grows b; bits of value above the low 16 are dropped.
void put_word(bytes& b, std::size_t at, unsigned value) {
  b.at(at) = static_cast<std::uint8_t>(value & 0xFF);
  b.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Appends the low size bytes of value, lowest first, and drops the rest: 0x031E in 2 bytes is 1E
// 03.
void add(bytes& b, std::size_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    b.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
  }
}

bytes deflated(const bytes& data) {
  z_stream z{};
  // Negative window bits make a raw deflate stream, without zlib's own header and checksum, as zip
  // entries hold it.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH below can
  // complete; the buffer is then cut to what was written.
  bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t crc_of(const bytes& data) {
  return static_cast<std::uint32_t>(
      crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The end record's place: the last "PK\5\6" whose comment ends the file.
std::optional<std::size_t> end_record(const bytes& zip) {
  // An end record is 22 bytes before its comment, so the first place tried is size - 22, and a
  // shorter zip skips the loop. Going backwards finds the last match. The comment has only to fit
  // in the file, so bytes after it are allowed.
  for (std::size_t p = zip.size() >= 22 ? zip.size() - 22 + 1 : 0; p-- > 0;) {
    if (zip[p] == 'P' && zip[p + 1] == 'K' && zip[p + 2] == 5 &&
        zip[p + 3] == 6 && p + 22 + word(zip, p + 20) <= zip.size()) {
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace

// A DOS time and date: 2025-12-22 10:40:00.
constexpr unsigned kDosTime = (10U << 11) | (40U << 5);
// Years count from 1980 in the top seven bits: 45 << 9 | 12 << 5 | 22 is 0x5B96.
constexpr unsigned kDosDate = ((2025U - 1980U) << 9) | (12U << 5) | 22U;

raw_spec spec_of(const zip_entry& e) {
  raw_spec r;
  r.name = e.name;
  r.data = e.stored ? e.content : deflated(e.content);
  r.method = e.stored ? 0 : 8;
  // CRC and size describe the content before compression; the compressed size is not kept here, as
  // build_zip takes it from data.size().
  r.crc = crc_of(e.content);
  r.size = e.content.size();
  r.time = kDosTime;
  r.date = kDosDate;
  // Only the flag and the 12 extra bytes are made: the data after them stays unenciphered. The
  // insert comes after compression, so the 12 bytes count in the compressed size but not in size.
  if (e.encrypted) {
    r.flags = 1;
    r.data.insert(r.data.begin(), 12, 0x5A);  // the cipher's header, as if
  }
  return r;
}

bytes build_zip(const std::vector<raw_spec>& entries,
                const zip_layout& layout) {
  bytes out = layout.stub;
  // What is taken off each stated offset. With a 100-byte stub the first entry is said to be at 0,
  // or at 100 when offsets_count_stub is set.
  const std::size_t counted = layout.offsets_count_stub ? 0 : out.size();
  bytes directory;
  for (const raw_spec& e : entries) {
    const std::size_t at = out.size() - counted;
    const unsigned flags = e.flags | (e.descriptor ? 8U : 0U);
    const bool differs = e.name == layout.central_differs;
    // Writes either header of the entry, since both hold the same fields in the same order. The
    // central one has made_by first, which puts its shared fields two bytes later, and has more
    // fields after the lengths.
    const auto head = [&](bytes& b, bool central) {
      b.insert(b.end(), {'P', 'K', static_cast<std::uint8_t>(central ? 1 : 3),
                         static_cast<std::uint8_t>(central ? 2 : 4)});
      if (central) {
        add(b, e.made_by, 2);
      }
      add(b, e.needed, 2);
      add(b, flags, 2);
      add(b, e.method, 2);
      add(b, e.time, 2);
      add(b, e.date, 2);
      // With a descriptor, only the local header has zeros; the central one still states the CRC
      // and sizes.
      const bool zeros = !central && e.descriptor;
      add(b,
          zeros ? 0 : e.crc ^ (central && differs ? layout.central_crc_xor : 0),
          4);
      add(b,
          zeros ? 0
                : e.data.size() +
                      (central && differs ? layout.central_size_plus : 0),
          4);
      add(b, zeros ? 0 : e.size, 4);
      add(b, e.name.size(), 2);
      add(b, (central ? e.central_extra : e.local_extra).size(), 2);
      if (central) {
        add(b, e.comment.size(), 2);
        add(b, 0, 2);  // disk
        add(b, 0, 2);  // internal
        add(b, e.external, 4);
        add(b, at, 4);
      }
      b.insert(b.end(), e.name.begin(), e.name.end());
      const bytes& extra = central ? e.central_extra : e.local_extra;
      b.insert(b.end(), extra.begin(), extra.end());
      if (central) {
        b.insert(b.end(), e.comment.begin(), e.comment.end());
      }
    };
    head(out, false);
    out.insert(out.end(), e.data.begin(), e.data.end());
    if (e.descriptor) {
      if (e.descriptor_signed) {
        out.insert(out.end(), {'P', 'K', 7, 8});
      }
      // The sizes here are the true ones; descriptor_crc_xor alters this CRC alone, leaving the
      // central header's as it was.
      add(out, e.crc ^ e.descriptor_crc_xor, 4);
      add(out, e.data.size(), 4);
      add(out, e.size, 4);
    }
    // Central headers gather in their own buffer, because the directory must follow the last
    // entry's data.
    head(directory, true);
  }
  const std::size_t directory_at = out.size() - counted;
  out.insert(out.end(), directory.begin(), directory.end());
  out.insert(out.end(), {'P', 'K', 5, 6});
  add(out, 0, 4);
  // The count is kept to 16 bits and no zip64 record is written: 65,537 entries are stated as 1.
  add(out, entries.size() & 0xFFFF, 2);
  add(out, entries.size() & 0xFFFF, 2);
  add(out, directory.size(), 4);
  add(out, directory_at, 4);
  add(out, layout.comment.size(), 2);
  out.insert(out.end(), layout.comment.begin(), layout.comment.end());
  // Trailing bytes are not counted in the comment's length, so a reader has to look past them for
  // the end record.
  out.insert(out.end(), layout.trailing.begin(), layout.trailing.end());
  return out;
}

bytes make_zip(const std::vector<zip_entry>& entries,
               const std::string& comment) {
  std::vector<raw_spec> specs;
  for (const zip_entry& e : entries) {
    specs.push_back(spec_of(e));
  }
  return build_zip(specs, {.comment = comment});
}

bool write_zip(const std::filesystem::path& path,
               const std::vector<zip_entry>& entries,
               const std::string& comment) {
  write_file(path, make_zip(entries, comment));
  return true;
}

bytes inflated(const raw_entry& e) {
  if (e.method == 0) {
    return e.data;
  }
  // Any method but 0 is taken as raw deflate. The output has room for the stated size and no more,
  // and total_out cuts it shorter when the stream yields less.
  bytes out(e.size);
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = const_cast<Bytef*>(e.data.data());
  z.avail_in = static_cast<uInt>(e.data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Where two entries share a name, the later one replaces the earlier; zip_names keeps both.
std::map<std::string, bytes> zip_contents(const std::filesystem::path& path) {
  std::map<std::string, bytes> contents;
  for (const raw_entry& e : raw_entries(read_file(path))) {
    contents[e.name] = inflated(e);
  }
  return contents;
}

std::vector<std::string> zip_names(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const raw_entry& e : raw_entries(read_file(path))) {
    names.push_back(e.name);
  }
  return names;
}

std::string zip_comment(const std::filesystem::path& path) {
  const bytes zip = read_file(path);
  const std::optional<std::size_t> end = end_record(zip);
  if (!end) {
    return "";
  }
  const auto from = zip.begin() + static_cast<std::ptrdiff_t>(*end + 22);
  return {from, from + word(zip, *end + 20)};
}

std::vector<raw_entry> raw_entries(const bytes& zip) {
  std::vector<raw_entry> entries;
  const std::optional<std::size_t> end = end_record(zip);
  if (!end) {
    return entries;
  }
  // Offsets as the zip states them, less any bytes before it they leave
  // out (a stub before a zip whose offsets were not adjusted).
  // A zip64 end record and locator, where there are, lie between the
  // directory and the end record.
  const bool zip64 = *end >= 76 && zip[*end - 20] == 'P' &&
                     zip[*end - 19] == 'K' && zip[*end - 18] == 6 &&
                     zip[*end - 17] == 7;
  // 76 is the zip64 end record's 56 bytes and the locator's 20.
  const std::size_t directory_end = zip64 ? *end - 76 : *end;
  const std::size_t directory_size = dword(zip, *end + 12);
  // The directory is placed by counting back from its end, not by its stated offset; the
  // difference is the shift. If it ends at 200, is 50 long and is said to start at 50, it starts
  // at 150 and the shift is 100.
  const std::size_t shift =
      directory_end - directory_size - dword(zip, *end + 16);
  std::size_t at = directory_end - directory_size;
  for (unsigned n = word(zip, *end + 10); n > 0; --n) {
    raw_entry e;
    e.central_at = at;
    e.flags = static_cast<std::uint16_t>(word(zip, at + 8));
    e.method = static_cast<std::uint16_t>(word(zip, at + 10));
    e.time = static_cast<std::uint16_t>(word(zip, at + 12));
    e.date = static_cast<std::uint16_t>(word(zip, at + 14));
    e.crc = static_cast<std::uint32_t>(dword(zip, at + 16));
    const std::size_t stored = dword(zip, at + 20);
    e.size = dword(zip, at + 24);
    const std::size_t name_size = word(zip, at + 28);
    e.name.assign(
        zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
        zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_size));
    e.local_at = dword(zip, at + 42) + shift;
    // The lengths come from the local header, as its extra fields may differ in size from the
    // central ones.
    const std::size_t data = e.local_at + 30 + word(zip, e.local_at + 26) +
                             word(zip, e.local_at + 28);
    e.data.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                  zip.begin() + static_cast<std::ptrdiff_t>(data + stored));
    const std::size_t central_size =
        46 + name_size + word(zip, at + 30) + word(zip, at + 32);
    e.central.assign(
        zip.begin() + static_cast<std::ptrdiff_t>(at),
        zip.begin() + static_cast<std::ptrdiff_t>(at + central_size));
    put_word(e.central, 42, 0);  // the offset, which a copy changes
    put_word(e.central, 44, 0);
    // The local record runs on over the data descriptor: three 4-byte fields, 12 bytes, or 16 with
    // a signature before them.
    std::size_t record_end = data + stored;
    if ((e.flags & 8U) != 0) {
      record_end +=
          zip[record_end] == 'P' && zip[record_end + 1] == 'K' ? 16U : 12U;
    }
    e.local.assign(zip.begin() + static_cast<std::ptrdiff_t>(e.local_at),
                   zip.begin() + static_cast<std::ptrdiff_t>(record_end));
    entries.push_back(e);
    at += central_size;
  }
  return entries;
}

void PrintTo(const raw_entry& e, std::ostream* os) {
  *os << e.name << " flags " << e.flags << " method " << e.method << " time "
      << e.time << " date " << e.date << " " << e.data.size() << " bytes";
}

void set_raw_entry(bytes& zip, const raw_entry& e) {
  // Flags, method, time and date lie together in both headers, from byte 8 in the central one and
  // byte 6 in the local one.
  for (const auto& [header, fields] : {std::pair{e.central_at, std::size_t{8}},
                                       std::pair{e.local_at, std::size_t{6}}}) {
    put_word(zip, header + fields, e.flags);
    put_word(zip, header + fields + 2, e.method);
    put_word(zip, header + fields + 4, e.time);
    put_word(zip, header + fields + 6, e.date);
    // The name is written over the old one and its length field is left alone, so a longer name
    // would run into the bytes that follow.
    const std::size_t name = header + (header == e.central_at ? 46 : 30);
    std::copy(e.name.begin(), e.name.end(),
              zip.begin() + static_cast<std::ptrdiff_t>(name));
  }
}

bytes streamed(const bytes& zip) {
  bytes out;
  bytes directory;
  const std::vector<raw_entry> entries = raw_entries(zip);
  for (const raw_entry& e : entries) {
    const std::size_t name_size = word(zip, e.central_at + 28);
    const std::size_t header_size =
        30 + word(zip, e.local_at + 26) + word(zip, e.local_at + 28);
    const std::size_t at = out.size();
    out.insert(
        out.end(), zip.begin() + static_cast<std::ptrdiff_t>(e.local_at),
        zip.begin() + static_cast<std::ptrdiff_t>(e.local_at + header_size));
    put_word(out, at + 6, e.flags | 8U);
    // Bytes 14 to 25 are the CRC and both sizes; the name length at 26 must stay.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + 14),
              out.begin() + static_cast<std::ptrdiff_t>(at + 26), 0);
    out.insert(out.end(), e.data.begin(), e.data.end());
    const bytes signature = {'P', 'K', 7, 8};
    out.insert(out.end(), signature.begin(), signature.end());
    // Bytes 16 to 27 of the central header are CRC, compressed size and size, the very order a
    // descriptor needs, so they are copied as they are.
    out.insert(out.end(),
               zip.begin() + static_cast<std::ptrdiff_t>(e.central_at + 16),
               zip.begin() + static_cast<std::ptrdiff_t>(e.central_at + 28));
    const std::size_t central_size = 46 + name_size +
                                     word(zip, e.central_at + 30) +
                                     word(zip, e.central_at + 32);
    const std::size_t c = directory.size();
    directory.insert(
        directory.end(),
        zip.begin() + static_cast<std::ptrdiff_t>(e.central_at),
        zip.begin() + static_cast<std::ptrdiff_t>(e.central_at + central_size));
    put_word(directory, c + 8, e.flags | 8U);
    // Offsets are counted anew from the start of out, since each descriptor added moves the later
    // entries, and a stub before the first entry is not copied.
    put_word(directory, c + 42, static_cast<unsigned>(at & 0xFFFF));
    put_word(directory, c + 44, static_cast<unsigned>(at >> 16));
  }
  const std::size_t directory_at = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  // The last 22 bytes are taken as the end record, so zip must have no archive comment and nothing
  // after it. Entry count and directory size stay right, as no central header changes length.
  bytes end(zip.end() - 22, zip.end());
  put_word(end, 16, static_cast<unsigned>(directory_at & 0xFFFF));
  put_word(end, 18, static_cast<unsigned>(directory_at >> 16));
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

std::optional<bool> unzip_accepts(const std::filesystem::path& path) {
  if (on_windows() ||
      std::system("unzip -v >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
    return std::nullopt;
  }
  const std::string command =
      "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
  // Only exit status 0 counts as whole; unzip also exits with another status for mere warnings.
  return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c)
}

std::optional<bool> python_accepts(const std::filesystem::path& path) {
  if (on_windows() || std::system("python3 -c '' >/dev/null 2>&1") !=
                          0) {  // NOLINT(cert-env33-c)
    return std::nullopt;
  }
  // testzip returns the first bad entry's name or None, so the script exits 0 only when none is
  // bad; an exception while opening or reading also gives a nonzero status.
  const std::string command =
      "python3 -c 'import sys, zipfile; "
      "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" +
      path.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c)
}

}  // namespace e2e
