/*
 * Finds, reads, checks and rewrites the headers of a zip archive, working on bytes already in
 * memory and touching no file itself. Reading goes from the end: the tail of the file yields the
 * end records, these tell where the central directory lies, and its headers are then held against
 * each entry's local header and data descriptor. Writing builds headers for new entries, moves old
 * central headers to new offsets, and closes with new end records made from the old ones. Reading
 * steps refuse bad input by an empty result or false, the reason left in why where they take one.
 */
#include "zip_format.h"

#include <algorithm>
#include <array>

namespace vorndal {

// Works from the last byte down, so the highest byte is shifted furthest: bytes 34 12 give 0x12,
// then 0x1234. There is no bounds check, so the caller must have made sure that at + size lies
// within bytes; size is at most 8.
std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at,
                     std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = (value << 8) | bytes[at + i - 1];
  }
  return value;
}

// Overwrites bytes that must already be there; it does not grow the vector. What does not fit in
// size bytes is cut off: 0x12345 put in 2 bytes leaves 45 23.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t at,
            std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

void append_le(std::vector<std::uint8_t>& bytes, std::uint64_t value,
               std::size_t size) {
  // The room has to be made first, as put_le writes only over existing bytes.
  bytes.resize(bytes.size() + size);
  put_le(bytes, bytes.size() - size, value, size);
}

namespace {

constexpr std::uint64_t kAllOnes16 = 0xFFFF;
constexpr std::uint64_t kAllOnes32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kHasDataDescriptor = 0x0008;

// The size is tested before 4 is subtracted from it, so a short span cannot wrap round; at may
// therefore be any position, and one too near the end just gives false.
bool is_signature(std::span<const std::uint8_t> bytes, std::size_t at,
                  std::uint8_t third, std::uint8_t fourth) {
  return bytes.size() >= 4 && at <= bytes.size() - 4 && bytes[at] == 'P' &&
         bytes[at + 1] == 'K' && bytes[at + 2] == third &&
         bytes[at + 3] == fourth;
}

// Where the extra field id begins among extra (its 4-byte head), and its
// data's size; nullopt if there is none.
std::optional<std::pair<std::size_t, std::size_t>> find_extra(
    std::span<const std::uint8_t> extra, std::uint16_t id) {
  std::size_t at = 0;
  // at never passes the end, since a field is stepped over only once its size is known to fit, so
  // the subtraction cannot wrap. Fewer than 4 bytes left over cannot hold a field's head and are
  // ignored.
  while (extra.size() - at >= 4) {
    const std::size_t size = get_le(extra, at + 2, 2);
    // A field that claims more than is left ends the search, even if its id is the one wanted: a
    // range handed back lies within extra.
    if (size > extra.size() - at - 4) {
      return std::nullopt;
    }
    if (get_le(extra, at, 2) == id) {
      return std::pair{at, size};
    }
    at += 4 + size;
  }
  return std::nullopt;
}

// The zip64 end record of a zip whose locator is at locator in tail (which
// begins at base in the file); the file position of the record, or nullopt.
std::optional<std::uint64_t> find_end64(std::span<const std::uint8_t> tail,
                                        std::uint64_t base,
                                        std::size_t locator) {
  const std::uint64_t stated = get_le(tail, locator + 8, 8);
  // Where the locator says, or, in a zip behind a stub that its offsets do
  // not count, right before the locator.
  if (stated >= base && stated - base < locator &&
      is_signature(tail, static_cast<std::size_t>(stated - base), 6, 6)) {
    return stated;
  }
  // Only a record of the fixed size is found this way, as its start is counted back from the
  // locator. With a stub of 1000 bytes the locator may say 5000 for a record at 6000: nothing
  // matches at 5000, and this finds it.
  if (locator >= kZip64EndSize &&
      is_signature(tail, locator - kZip64EndSize, 6, 6)) {
    return base + locator - kZip64EndSize;
  }
  return std::nullopt;
}

// The end records whose end record is at p in tail, if they are sound.
std::optional<zip_end> end_at(std::span<const std::uint8_t> tail,
                              std::uint64_t base, std::size_t p,
                              std::string& why) {
  zip_end end;
  const std::size_t comment = get_le(tail, p + 20, 2);
  // The record is kept with its comment, for end_records to carry over. find_end has already
  // checked that the comment ends within tail.
  end.record.assign(
      tail.begin() + static_cast<std::ptrdiff_t>(p),
      tail.begin() + static_cast<std::ptrdiff_t>(p + kEndRecordSize + comment));
  std::uint64_t stated_at = 0;
  if (p >= kZip64LocatorSize &&
      is_signature(tail, p - kZip64LocatorSize, 6, 7)) {
    const std::size_t locator = p - kZip64LocatorSize;
    const std::optional<std::uint64_t> end64 = find_end64(tail, base, locator);
    if (!end64) {
      why = "its zip64 end record is missing";
      return std::nullopt;
    }
    const auto from = static_cast<std::size_t>(*end64 - base);
    // Everything up to the locator is kept, so data that follows the record's fixed part survives
    // a rewrite.
    end.end64.assign(tail.begin() + static_cast<std::ptrdiff_t>(from),
                     tail.begin() + static_cast<std::ptrdiff_t>(locator));
    end.entries = get_le(tail, from + 32, 8);
    end.directory_size = get_le(tail, from + 40, 8);
    stated_at = get_le(tail, from + 48, 8);
    // The directory ends where the first of the end records begins, which is the zip64 one when
    // there is one.
    end.end_at = *end64;
  } else {
    end.entries = get_le(tail, p + 10, 2);
    end.directory_size = get_le(tail, p + 12, 4);
    stated_at = get_le(tail, p + 16, 4);
    end.end_at = base + p;
  }
  // The directory lies right before the end records; where its offset says
  // it is tells how many bytes before the zip its offsets leave out.
  if (end.directory_size > end.end_at ||
      stated_at > end.end_at - end.directory_size) {
    why = "its central directory is not where its end record says";
    return std::nullopt;
  }
  // The place is counted back from the end records, not taken from the stated offset. With end
  // records at 1500, a directory of 200 bytes and a stated offset of 1000, it begins at 1300 and
  // shift is 300.
  end.directory_at = end.end_at - end.directory_size;
  end.shift = end.directory_at - stated_at;
  return end;
}

}  // namespace

std::optional<zip_end> find_end(std::span<const std::uint8_t> tail,
                                std::uint64_t file_size, std::string& why) {
  // A tail longer than the file would make base wrap below zero.
  if (tail.size() < kEndRecordSize || tail.size() > file_size) {
    why = "Not a zip archive";
    return std::nullopt;
  }
  const std::uint64_t base = file_size - tail.size();
  // This stands unless end_at finds a more exact reason. It also stays in why on success, so why
  // means something only when nothing is returned.
  why = "Not a zip archive";
  // The last end record whose comment ends within the file, at most a few
  // trailing bytes before its end.
  for (std::size_t p = tail.size() - kEndRecordSize + 1; p-- > 0;) {
    // The search runs backwards from the last place a whole end record fits, down to 0.
    if (!is_signature(tail, p, 5, 6)) {
      continue;
    }
    // The signature's bytes can also turn up inside a comment; such a match is passed over unless
    // the comment length read there ends near the end of tail.
    const std::size_t ends = p + kEndRecordSize + get_le(tail, p + 20, 2);
    if (ends > tail.size() || tail.size() - ends > kTrailingMax) {
      continue;
    }
    // The first candidate that fits decides: if end_at refuses it, no earlier one is tried.
    return end_at(tail, base, p, why);
  }
  return std::nullopt;
}

std::optional<central_header> read_central_header(
    std::span<const std::uint8_t> directory, std::size_t at, std::string& why) {
  if (at > directory.size() || directory.size() - at < kCentralHeaderSize ||
      !is_signature(directory, at, 1, 2)) {
    why = "its central directory is damaged";
    return std::nullopt;
  }
  central_header c;
  const std::size_t name_size = get_le(directory, at + 28, 2);
  const std::size_t extra_size = get_le(directory, at + 30, 2);
  const std::size_t comment_size = get_le(directory, at + 32, 2);
  c.at = at;
  // The three variable parts count too, as this is also the step to the next header.
  c.size = kCentralHeaderSize + name_size + extra_size + comment_size;
  if (c.size > directory.size() - at) {
    why = "its central directory is damaged";
    return std::nullopt;
  }
  c.made_by = static_cast<std::uint16_t>(get_le(directory, at + 4, 2));
  c.flags = static_cast<std::uint16_t>(get_le(directory, at + 8, 2));
  c.method = static_cast<std::uint16_t>(get_le(directory, at + 10, 2));
  c.time = static_cast<std::uint16_t>(get_le(directory, at + 12, 2));
  c.date = static_cast<std::uint16_t>(get_le(directory, at + 14, 2));
  c.crc = static_cast<std::uint32_t>(get_le(directory, at + 16, 4));
  c.compressed = get_le(directory, at + 20, 4);
  c.uncompressed = get_le(directory, at + 24, 4);
  c.external = static_cast<std::uint32_t>(get_le(directory, at + 38, 4));
  c.local_at = get_le(directory, at + 42, 4);
  // Counted from the start of the directory, not of this header; moved_central_header takes c.at
  // off again.
  c.local_at_field = at + 42;
  const auto name = directory.subspan(at + kCentralHeaderSize, name_size);
  c.name.assign(name.begin(), name.end());
  // The zip64 values, in this order, of the fields that are all ones.
  const std::size_t extra_at = at + kCentralHeaderSize + name_size;
  const auto extra = directory.subspan(extra_at, extra_size);
  const auto zip64 = find_extra(extra, kZip64Field);
  // The 4 bytes skipped are the field's id and size; next then stands at its first value.
  std::size_t next = zip64 ? extra_at + zip64->first + 4 : 0;
  const std::size_t zip64_end = zip64 ? next + zip64->second : 0;
  bool whole = true;
  // A value is there only for a field that is all ones, so each one taken moves next on by 8. If
  // the uncompressed size and the offset are all ones but the compressed size is not, the offset
  // is the second value, not the third. The order of the calls below must stay as it is.
  const auto from_zip64 = [&](std::uint64_t& value) {
    if (value != kAllOnes32) {
      return;
    }
    if (!zip64 || zip64_end - next < 8) {
      whole = false;
      return;
    }
    value = get_le(directory, next, 8);
    next += 8;
  };
  from_zip64(c.uncompressed);
  from_zip64(c.compressed);
  // This has to come before the offset itself is read: that call moves next past the value and
  // replaces the all ones tested here.
  if (c.local_at == kAllOnes32 && whole) {
    c.local_at_field = next;
    c.local_at_in_zip64 = true;
  }
  from_zip64(c.local_at);
  if (!whole) {
    why = "its entry " + c.name + " lacks its zip64 sizes";
    return std::nullopt;
  }
  return c;
}

// One damaged header refuses the whole directory, while an empty directory gives an empty list.
// The loop ends because a header that was read has at least its fixed size.
std::optional<std::vector<central_header>> read_central_directory(
    std::span<const std::uint8_t> directory, std::string& why) {
  std::vector<central_header> headers;
  std::size_t at = 0;
  while (at < directory.size()) {
    std::optional<central_header> c = read_central_header(directory, at, why);
    if (!c) {
      return std::nullopt;
    }
    at += c->size;
    headers.push_back(std::move(*c));
  }
  return headers;
}

// The distance from the local header to the entry's data. The lengths are the local header's own,
// as its extra field may differ from the central one. At least the fixed part must be in local.
std::size_t local_header_size(std::span<const std::uint8_t> local) {
  return kLocalHeaderSize + get_le(local, 26, 2) + get_le(local, 28, 2);
}

bool local_is_zip64(std::span<const std::uint8_t> local) {
  const std::size_t name_size = get_le(local, 26, 2);
  return find_extra(
             local.subspan(kLocalHeaderSize + name_size, get_le(local, 28, 2)),
             kZip64Field)
      .has_value();
}

bool local_agrees(std::span<const std::uint8_t> local, const central_header& c,
                  std::string& why) {
  why = "the zip's directory and its entry " + c.name + " disagree";
  // The order matters: local_header_size reads the lengths in the fixed part, so that part must be
  // known to be there.
  if (local.size() < kLocalHeaderSize || !is_signature(local, 0, 3, 4) ||
      local.size() < local_header_size(local)) {
    return false;
  }
  const std::size_t name_size = get_le(local, 26, 2);
  const auto name = local.subspan(kLocalHeaderSize, name_size);
  const auto same_byte = [](std::uint8_t a, char b) {
    return a == static_cast<std::uint8_t>(b);
  };
  // Bit 1 of the flags is only the deflate level's hint, which writers set
  // in one header and not the other; readers pass over it.
  constexpr std::uint64_t kLevelHint = 2;
  // The lengths of the names are compared as well. The exclusive or leaves just the flag bits that
  // differ: 0x0800 against 0x0802 leaves 2, which the mask drops.
  if (!std::equal(name.begin(), name.end(), c.name.begin(), c.name.end(),
                  same_byte) ||
      ((get_le(local, 6, 2) ^ c.flags) & ~kLevelHint) != 0 ||
      get_le(local, 8, 2) != c.method) {
    return false;
  }
  std::uint64_t compressed = get_le(local, 18, 4);
  std::uint64_t uncompressed = get_le(local, 22, 4);
  const auto zip64 = find_extra(
      local.subspan(kLocalHeaderSize + name_size, get_le(local, 28, 2)),
      kZip64Field);
  if (zip64 && (compressed == kAllOnes32 || uncompressed == kAllOnes32)) {
    std::size_t next = kLocalHeaderSize + name_size + zip64->first + 4;
    const std::size_t zip64_end = next + zip64->second;
    // The uncompressed size comes first in the field, as in read_central_header. The central sizes
    // were widened there, so these must be too before they are compared. A size with no value left
    // stays all ones.
    for (std::uint64_t* value : {&uncompressed, &compressed}) {
      if (*value == kAllOnes32 && zip64_end - next >= 8) {
        *value = get_le(local, next, 8);
        next += 8;
      }
    }
  }
  const std::uint64_t crc = get_le(local, 14, 4);
  // With a data descriptor, the local header may leave them 0 (or all ones,
  // a zip64 writer's mark).
  const bool described = (c.flags & kHasDataDescriptor) != 0;
  // The allowance holds for each value alone: a local CRC of 0 passes against any central one if
  // the descriptor flag is set, and fails without it unless that is 0 too.
  const auto same = [&](std::uint64_t here, std::uint64_t there) {
    return here == there || (described && (here == 0 || here == kAllOnes32));
  };
  return same(crc, c.crc) && same(compressed, c.compressed) &&
         same(uncompressed, c.uncompressed);
}

std::optional<std::size_t> data_descriptor_size(
    std::span<const std::uint8_t> after, const central_header& c, bool zip64,
    bool* crc_differs) {
  // A descriptor of one shape (with or without its signature, sizes of 4 or
  // 8 bytes): its length if it gives c's sizes, and CRC where with_crc.
  const auto shaped = [&](bool with_crc, bool signed_,
                          std::size_t width) -> std::optional<std::size_t> {
    const std::size_t head = signed_ ? 4 : 0;
    // That is 16 or 12 bytes with 4-byte sizes, 24 or 20 with 8-byte ones, each with and without
    // the signature.
    const std::size_t size = head + 4 + 2 * width;
    if (after.size() < size || (signed_ && !is_signature(after, 0, 7, 8)) ||
        (with_crc && get_le(after, head, 4) != c.crc) ||
        get_le(after, head + 4, width) != c.compressed ||
        get_le(after, head + 4 + width, width) != c.uncompressed) {
      return std::nullopt;
    }
    return size;
  };
  // One that gives the CRC too first; then one of the sizes alone, whose
  // CRC a writer got wrong: readers trust the directory's, when the data
  // has it.
  const std::array<std::size_t, 2> widths = {zip64 ? 8U : 4U, zip64 ? 4U : 8U};
  // The likelier width goes first because an empty entry fits both: its 8-byte zeros also read as
  // 4-byte zeros, and the length would come out 8 short.
  for (const bool with_crc : {true, false}) {
    for (const bool signed_ : {true, false}) {
      for (const std::size_t width : widths) {
        if (const auto size = shaped(with_crc, signed_, width)) {
          // crc_differs may be null, and is left untouched when no shape fits.
          if (crc_differs != nullptr) {
            *crc_differs = !with_crc;
          }
          return size;
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> moved_central_header(
    std::span<const std::uint8_t> header, const central_header& c,
    std::uint64_t local_at) {
  // header must be this one entry's bytes, beginning at its signature. Lengths are read from it
  // further down, as moved is changed on the way.
  std::vector<std::uint8_t> moved(header.begin(), header.end());
  const std::size_t field = c.local_at_field - c.at;
  if (c.local_at_in_zip64) {
    // The field is 8 bytes wide already, so the header keeps its length.
    put_le(moved, field, local_at, 8);
    return moved;
  }
  // 0xFFFFFFFF itself is excluded: in 4 bytes it would read as the mark for a zip64 value.
  if (local_at < kAllOnes32) {
    put_le(moved, field, local_at, 4);
    return moved;
  }
  // Too far for 4 bytes: the offset goes into the zip64 extra field, after
  // the sizes there, or into one of its own.
  put_le(moved, field, kAllOnes32, 4);
  const std::size_t name_size = get_le(header, 28, 2);
  const std::size_t extra_at = kCentralHeaderSize + name_size;
  const auto zip64 =
      find_extra(header.subspan(extra_at, get_le(header, 30, 2)), kZip64Field);
  std::vector<std::uint8_t> offset;
  append_le(offset, local_at, 8);
  std::size_t insert_at = 0;
  if (zip64) {
    const std::size_t head = extra_at + zip64->first;
    // Sizes that are all ones have their values in the field, 8 bytes each, and readers expect the
    // offset after them. With both there, it goes 16 bytes past the field's head.
    const std::size_t sizes = (get_le(header, 24, 4) == kAllOnes32 ? 1U : 0U) +
                              (get_le(header, 20, 4) == kAllOnes32 ? 1U : 0U);
    insert_at = head + 4 + std::size_t{8} * sizes;
    put_le(moved, head + 2, zip64->second + 8, 2);
  } else {
    // With no zip64 field, a new one goes behind the last extra field and before the comment.
    insert_at = extra_at + get_le(header, 30, 2);
    std::vector<std::uint8_t> field_head;
    append_le(field_head, kZip64Field, 2);
    append_le(field_head, 8, 2);
    offset.insert(offset.begin(), field_head.begin(), field_head.end());
  }
  moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(insert_at),
               offset.begin(), offset.end());
  // An existing field grows by the 8-byte offset alone; a new one brings its 4-byte head as well,
  // hence 12.
  put_le(moved, 30, get_le(header, 30, 2) + (zip64 ? 8 : 12), 2);
  return moved;
}

namespace {

std::uint16_t needed_for(const new_entry& e) {
  // The format's version numbers are ten times the version: 2.0 for deflate, 1.0 otherwise.
  return e.method == kDeflated ? 20 : 10;
}

// The fields a new entry's local and central headers share, from "version
// needed" to the name's length.
void append_entry_fields(std::vector<std::uint8_t>& h, const new_entry& e,
                         std::uint16_t needed) {
  append_le(h, needed, 2);
  // With no flag set, no data descriptor is announced, so the CRC and both sizes must be known
  // before the local header is made.
  append_le(h, 0, 2);  // flags
  append_le(h, e.method, 2);
  append_le(h, e.time, 2);
  append_le(h, e.date, 2);
  append_le(h, e.crc, 4);
  append_le(h, e.compressed, 4);
  append_le(h, e.uncompressed, 4);
  append_le(h, e.name.size(), 2);
}

}  // namespace

std::vector<std::uint8_t> local_header_of(const new_entry& e) {
  std::vector<std::uint8_t> h = {'P', 'K', 3, 4};
  append_entry_fields(h, e, needed_for(e));
  append_le(h, 0, 2);  // extra
  h.insert(h.end(), e.name.begin(), e.name.end());
  return h;
}

std::vector<std::uint8_t> central_header_of(const new_entry& e,
                                            std::uint64_t local_at) {
  // An offset of 5 GiB, for one, leaves all ones in the 4-byte field and goes in full into a zip64
  // extra field after the name. That field holds nothing else, and its 12 bytes are counted in the
  // extra length.
  const bool far = local_at >= kAllOnes32;
  std::vector<std::uint8_t> h = {'P', 'K', 1, 2};
  append_le(h, e.made_by, 2);
  append_entry_fields(h, e, far ? 45 : needed_for(e));
  append_le(h, far ? 12 : 0, 2);  // extra
  append_le(h, 0, 2);             // comment
  append_le(h, 0, 2);             // disk
  append_le(h, 0, 2);             // internal attributes
  append_le(h, e.external, 4);
  append_le(h, far ? kAllOnes32 : local_at, 4);
  h.insert(h.end(), e.name.begin(), e.name.end());
  if (far) {
    append_le(h, kZip64Field, 2);
    append_le(h, 8, 2);
    append_le(h, local_at, 8);
  }
  return h;
}

std::vector<std::uint8_t> end_records(const zip_end& old, std::uint64_t entries,
                                      std::uint64_t size,
                                      std::uint64_t directory_at,
                                      std::uint64_t end64_at) {
  // A value equal to all ones needs zip64 too, being the mark itself: 65535 entries do, 65534 do
  // not. A zip that had the zip64 records keeps them, however small it has become.
  const bool zip64 = !old.end64.empty() || entries >= kAllOnes16 ||
                     size >= kAllOnes32 || directory_at >= kAllOnes32;
  std::vector<std::uint8_t> out;
  if (zip64) {
    std::vector<std::uint8_t> end64 = old.end64;
    if (end64.size() < kZip64EndSize) {
      end64 = {'P', 'K', 6, 6};
      // The record's size field leaves out the signature and itself, 4 + 8 bytes.
      append_le(end64, kZip64EndSize - 12, 8);
      append_le(end64, 45, 2);  // made by: 4.5, the first with zip64
      append_le(end64, 45, 2);
      append_le(end64, 0, 4);
      append_le(end64, 0, 4);
      end64.resize(kZip64EndSize);
    }
    // The count is stored twice, for this disk and for all disks; they are equal as the zip is in
    // one piece.
    put_le(end64, 24, entries, 8);
    put_le(end64, 32, entries, 8);
    put_le(end64, 40, size, 8);
    put_le(end64, 48, directory_at, 8);
    out = end64;
    const std::vector<std::uint8_t> locator_head = {'P', 'K', 6, 7};
    out.insert(out.end(), locator_head.begin(), locator_head.end());
    append_le(out, 0, 4);
    append_le(out, end64_at, 8);
    append_le(out, 1, 4);
  }
  // Starting from the old record keeps the zip's comment and its length. Just the counts, size and
  // offset are replaced.
  std::vector<std::uint8_t> record = old.record;
  // 70000 entries are written here as 0xFFFF, which sends readers to the zip64 record for the real
  // number. Smaller values stand as they are, even beside a zip64 record.
  put_le(record, 8, std::min(entries, kAllOnes16), 2);
  put_le(record, 10, std::min(entries, kAllOnes16), 2);
  put_le(record, 12, std::min(size, kAllOnes32), 4);
  put_le(record, 16, std::min(directory_at, kAllOnes32), 4);
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

}  // namespace vorndal
