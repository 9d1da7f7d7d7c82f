// The QWK formats this tool reads and writes, as pure functions of bytes and
// numbers: the message file's header fields and the index record with its
// Microsoft Binary Format number. The files' names are in ndx_names.h.
#ifndef VORNDAL_FORMAT_H
#define VORNDAL_FORMAT_H

#include <array>
#include <bitset>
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
//   0    1     8        16     21         46        116        122  123  124
//   +----+-//-+--------+------+--------+--//--+----------+----+----+----+
//   | st |    | date   | time | To     |      | count    |    | conference |
//   +----+-//-+--------+------+--------+--//--+----------+----+----+----+
//
//   0         the status byte: 'V' marks a ballot or poll, not a message
//   8..15     the date, mm-dd-yy; 16..20 the time, hh:mm: the header test
//   21..45    whom the message is to, padded with blanks
//   116..121  the message's block count, ASCII digits; 122 the active flag
//   123..124  the conference number, a little-endian word
inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kDate = 8;
inline constexpr std::size_t kDateSize = 8;
inline constexpr std::size_t kTime = 16;
inline constexpr std::size_t kTimeSize = 5;
inline constexpr std::size_t kTimeColon = 18;
inline constexpr std::size_t kTo = 21;
inline constexpr std::size_t kToSize = 25;
inline constexpr std::size_t kCountFirst = 116;
inline constexpr std::size_t kCountSize = 6;
// get_nobs reads the digits up to byte 122, as QWK readers have always done.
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

// The block number an index record's MBF single names, as a reader takes
// it: a whole number from 1 to kMaxRecordNumber, else nothing.
std::optional<std::uint32_t> decode_mbf(std::span<const std::uint8_t, 4> mbf);

// True if the header passes the header test: a record is written for it,
// unless it is a ballot. Byte 18 is the colon of its hh:mm time; or the time
// was never written (five blanks or five NULs), as some BBS packers and mail
// doors leave it, and then the count must be at least 1 and the date blank
// too or of the shape dd-dd-dd (each separator '-' or '/'), so that a text
// block is not taken for a message.
bool passes_header_test(header_block d);

// True if the block the walk lands on can be a header at all: its count
// field (bytes 116-121) holds a number, ASCII digits with only blanks or
// NULs before and after them, or is all blanks and NULs while bytes 8-15
// hold a date and 123-124 are not both blanks (one BBS writes a message
// without text that way; text quoting a header line leaves them blank). Some
// producers count a message's blocks short, so the walk can land on message
// text; text is no header, whatever its byte 18 or its digits.
bool is_header(header_block d);

// How many blocks the walk moves on from the block it landed on: a header's
// count (get_nobs), also for one that fails the header test when bytes 8-15
// hold a date; one block for message text and any other block without a
// record. A count of 0 still takes its block.
std::uint32_t blocks_taken(header_block d);

// True if the header is a ballot or poll rather than a message. Today's most
// common QWK producer files its users' votes and polls in the message file as
// headers of their own, with status 'V' and their contents in VOTING.DAT; its
// own index files leave them out, and so does this tool. The classic status
// values never were 'V', and a lower-case 'v' is a message like any other.
bool is_ballot(header_block d);

// The block count of a header: every ASCII digit among bytes 116 to 122, read
// left to right; other bytes are passed over. 0 to 9,999,999.
std::uint32_t get_nobs(header_block d);

// The conference numbers a packet's control file lists, a bit each.
using conference_set = std::bitset<65536>;

// The conference number of a header: the little-endian word at 123-124.
// Old doors stored a one-byte number and left a blank (0x20) in byte 124,
// but 0x20 is also the high byte of conferences 8192 to 8447: when listed
// is given (the packet's control file), the word wins if it is listed, else
// the low byte if that is listed, else the word again.
std::uint16_t header_conference(header_block d,
                                const conference_set* listed = nullptr);

// The header's To field (bytes 21 to 45), trailing blanks dropped.
std::string_view header_to(header_block d);

// The record number of the header that follows one at bc with count nobs.
// A count of 0 still consumed its header block, so it advances by one; the
// sum stops at the largest 32-bit value rather than wrapping.
std::uint32_t next_record_number(std::uint32_t bc, std::uint32_t nobs);

}  // namespace vorndal

#endif  // VORNDAL_FORMAT_H
