// The QWK formats this tool reads and writes, as pure functions of bytes and
// numbers: the message file's header fields, the index record with its
// Microsoft Binary Format number, and the index file's name.
#ifndef VORNDAL_FORMAT_H
#define VORNDAL_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorndal {

// MESSAGES.DAT is a run of 128-byte blocks, numbered from 1. Block 1 belongs
// to the packet; from block 2 on, each message is a header block followed by
// its text blocks. Of a header, this tool reads only:
//
//   0    1       18                  116        122  123  124         127
//   +----+--//--+---+------//-------+----------+----+----+----+--//--+
//   | st |      | : |               | count    |    | conference |    |
//   +----+--//--+---+------//-------+----------+----+----+----+--//--+
//
//   0         the status byte: 'V' marks a ballot or poll, not a message
//   18        ':' of the hh:mm time field: the header test
//   116..122  the message's block count, ASCII digits among other bytes
//   123..124  the conference number, a little-endian word
inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kTimeColon = 18;
inline constexpr std::size_t kCountFirst = 116;
inline constexpr std::size_t kCountLast = 122;
inline constexpr std::size_t kConfLow = 123;
inline constexpr std::size_t kConfHigh = 124;

// An index record is 5 bytes: the header's block number as an MBF single,
// then the low byte of the conference number.
inline constexpr std::size_t kRecordSize = 5;

// The largest block number an MBF single holds exactly (2^24).
inline constexpr std::uint32_t kMaxRecordNumber = std::uint32_t{1} << 24;

using header_block = std::span<const std::uint8_t, kBlockSize>;
using ndx_record = std::array<std::uint8_t, kRecordSize>;

// The fields of an IEEE 754 single, from bit 0 up.
struct IEEE_format {
  std::uint8_t man1;      // mantissa bits 0-7
  std::uint8_t man2;      // mantissa bits 8-15
  std::uint8_t man3;      // mantissa bits 16-22
  std::uint8_t exponent;  // bits 23-30, biased by 127
  std::uint8_t sign;      // bit 31
};

// The fields of an MBF single, from bit 0 up.
struct mks_format {
  std::uint8_t man1;      // mantissa bits 0-7
  std::uint8_t man2;      // mantissa bits 8-15
  std::uint8_t man3;      // mantissa bits 16-22
  std::uint8_t sign;      // bit 23
  std::uint8_t exponent;  // bits 24-31, biased by 129
};

// A float seen as its value and as its IEEE 754 fields.
struct number {
  float y;
  IEEE_format var2() const;
};

// An MBF single seen as its fields and as its four bytes in file order.
struct funny_stuff {
  mks_format three;
  std::array<std::uint8_t, 4> zz() const;
};

// Moves an IEEE single's fields to their MBF places. The mantissa is shared;
// MBF's exponent bias is 2 more than IEEE's, added as a byte.
mks_format to_mks_format(const IEEE_format& ieee);

// The 4-byte MBF form of a record number from 1 to kMaxRecordNumber.
std::array<std::uint8_t, 4> encode_mbf(std::uint32_t b);

// The index record for the header at block b in conference conf.
ndx_record make_record(std::uint32_t b, std::uint16_t conf);

// True if the header passes the header test: a record is written for it,
// unless it is a ballot.
bool passes_header_test(header_block d);

// True if the header is a ballot or poll rather than a message. Today's most
// common QWK producer files its users' votes and polls in the message file as
// headers of their own, with status 'V' and their contents in VOTING.DAT; its
// own index files leave them out, and so does this tool. The classic status
// values never were 'V', and a lower-case 'v' is a message like any other.
bool is_ballot(header_block d);

// The block count of a header: every ASCII digit among bytes 116 to 122, read
// left to right; other bytes are passed over. 0 to 9,999,999.
std::uint32_t get_nobs(header_block d);

// The conference number of a header. Old doors store a one-byte number and
// leave a blank in byte 124, so a high byte of 0x20 reads as 0.
std::uint16_t header_conference(header_block d);

// The record number of the header that follows one at bc with count nobs.
// A count of 0 still consumed its header block, so it advances by one; the
// sum stops at the largest 32-bit value rather than wrapping.
std::uint32_t next_record_number(std::uint32_t bc, std::uint32_t nobs);

// A conference number's decimal digits, left-aligned, blanks after.
using conf_digits = std::array<char, 6>;
conf_digits conference_digits(std::uint16_t conf);

// An index file name with its terminator: the conference digits, zero-padded
// to at least three, then ".NDX" ("007.NDX", "1001.NDX", "65535.NDX").
using ndx_name = std::array<char, 10>;
ndx_name index_name(const conf_digits& c);

// True if two file names are the same but for the case of ASCII letters.
bool same_name_any_case(std::string_view a, std::string_view b);

// How an index file name is spelled: one bit for each of the letters N, D
// and X that it has in lower case, N the highest, so that the spellings of
// one name sort as the names do in byte order ("007.NDX" is 0, "007.ndx" 7).
using ndx_spelling = std::uint8_t;
inline constexpr unsigned kSpellings = 8;

// The upper-case index file name fn spelled as s.
ndx_name spell(ndx_name fn, ndx_spelling s);

// An index file name in some case, and what it names.
struct index_entry {
  std::uint16_t conf;
  ndx_spelling spelling;
};

// The conference whose index file a directory entry is, in whichever case;
// nothing if the entry is not an index file name ("7.NDX", "0007.ndx" and
// "007.NDX.bak" are none).
std::optional<index_entry> parse_index_name(std::string_view entry);

}  // namespace vorndal

#endif  // VORNDAL_FORMAT_H
