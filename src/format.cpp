/*
 * Turns block numbers into the MBF bytes of an index record and back, and reads the header fields
 * of a message block. Encoding goes through a float: its IEEE fields are split out, moved to their
 * MBF places and laid down as bytes. On the reading side, is_header and passes_header_test judge a
 * block, and blocks_taken builds on both to say how far to move on. The functions share no state,
 * so each result depends on the arguments alone.
 */
#include "format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <utility>

namespace vorndal {

IEEE_format number::var2() const {
  const auto w = std::bit_cast<std::uint32_t>(y);
  return {
      .man1 = static_cast<std::uint8_t>(w & 0xFF),
      .man2 = static_cast<std::uint8_t>((w >> 8) & 0xFF),
      .man3 = static_cast<std::uint8_t>((w >> 16) & 0x7F),
      .exponent = static_cast<std::uint8_t>((w >> 23) & 0xFF),
      .sign = static_cast<std::uint8_t>(w >> 31),
  };
}

std::array<std::uint8_t, 4> funny_stuff::zz() const {
  return {three.man1, three.man2,
          static_cast<std::uint8_t>((three.sign << 7) | (three.man3 & 0x7F)),
          three.exponent};
}

// Changing the bias is enough because both formats imply the leading 1: 1.0 has IEEE exponent 127
// and gets 129. Zero has no such form here; its exponent would become 2, which decode_mbf refuses.
mks_format to_mks_format(const IEEE_format& ieee) {
  return {
      .man1 = ieee.man1,
      .man2 = ieee.man2,
      .man3 = ieee.man3,
      .sign = ieee.sign,
      .exponent = static_cast<std::uint8_t>(ieee.exponent + 2),
  };
}

std::array<std::uint8_t, 4> encode_mbf(std::uint32_t b) {
  // Exact for every whole number up to 2^24, so no rounding is involved.
  const number x{static_cast<float>(b)};
  // For 5, the IEEE exponent 129 becomes 131 and the bytes are 00 00 20 83 in hex.
  const funny_stuff var1{to_mks_format(x.var2())};
  return var1.zz();
}

// Only the low byte of conf is kept, so conference 300 is stored as 44.
ndx_record make_record(std::uint32_t b, std::uint16_t conf) {
  const auto mbf = encode_mbf(b);
  return {mbf[0], mbf[1], mbf[2], mbf[3], static_cast<std::uint8_t>(conf)};
}

std::optional<std::uint32_t> decode_mbf(
    std::span<const std::uint8_t, 4> mbf) {
  // 0.1mmm... times 2^(exponent - 128), the leading 1 implied.
  const unsigned exponent = mbf[3];
  // Exponents up to 128 mean zero or a value below 1, and the top bit of the third byte is the
  // sign.
  if (exponent <= 128 || exponent > 128 + 25 || (mbf[2] & 0x80) != 0) {
    return std::nullopt;
  }
  const std::uint32_t significand = 0x800000U |
                                    std::uint32_t{mbf[2] & 0x7FU} << 16 |
                                    std::uint32_t{mbf[1]} << 8 | mbf[0];
  // This must be settled before the shift below, where fraction would wrap below zero.
  if (exponent == 128 + 25) {
    // 2^24, the one number of 25 bits a record may name.
    return significand == 0x800000U
               ? std::optional<std::uint32_t>(kMaxRecordNumber)
               : std::nullopt;
  }
  const unsigned fraction = 24 - (exponent - 128);
  // Any bit under the binary point means the number is not whole. For 00 00 20 83, fraction is 21
  // and 0xA00000 >> 21 gives 5.
  if ((significand & ((std::uint32_t{1} << fraction) - 1)) != 0) {
    return std::nullopt;
  }
  return significand >> fraction;
}

namespace {

// True if the field is all blanks or all NULs.
bool unwritten(header_block d, std::size_t at, std::size_t size) {
  const auto all = [&](std::uint8_t ch) {
    for (std::size_t i = at; i < at + size; ++i) {
      if (d[i] != ch) {
        return false;
      }
    }
    return true;
  };
  return all(' ') || all(0);
}

bool is_digit(std::uint8_t ch) { return ch >= '0' && ch <= '9'; }

// dd-dd-dd, each separator '-' or '/'.
bool date_shaped(header_block d) {
  for (std::size_t i = 0; i < kDateSize; ++i) {
    const std::uint8_t ch = d[kDate + i];
    const bool ok = i % 3 == 2 ? ch == '-' || ch == '/' : is_digit(ch);
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool is_blank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// Blanks may surround the digits but not split them: " 12   " passes, "12 34 " does not, nor does
// a field without digits.
bool count_is_number(header_block d) {
  std::size_t i = kCountFirst;
  const std::size_t end = kCountFirst + kCountSize;
  while (i < end && is_blank(d[i])) {
    ++i;
  }
  const std::size_t digits = i;
  while (i < end && is_digit(d[i])) {
    ++i;
  }
  if (i == digits) {
    return false;
  }
  while (i < end && is_blank(d[i])) {
    ++i;
  }
  return i == end;
}

bool count_is_blank(header_block d) {
  for (std::size_t i = kCountFirst; i < kCountFirst + kCountSize; ++i) {
    if (!is_blank(d[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A real header with a blank count always has a binary conference number;
// a quoted header line in message text leaves both its bytes blank.
bool is_header(header_block d) {
  const bool conference_blank = d[kConfLow] == ' ' && d[kConfHigh] == ' ';
  return count_is_number(d) ||
         (count_is_blank(d) && date_shaped(d) && !conference_blank);
}

std::uint32_t blocks_taken(header_block d) {
  if (is_header(d) && (passes_header_test(d) || date_shaped(d))) {
    return std::max<std::uint32_t>(get_nobs(d), 1);
  }
  return 1;
}

bool passes_header_test(header_block d) {
  if (d[kTimeColon] == ':') {
    return true;
  }
  return unwritten(d, kTime, kTimeSize) && get_nobs(d) >= 1 &&
         (unwritten(d, kDate, kDateSize) || date_shaped(d));
}

bool is_ballot(header_block d) { return d[kStatus] == 'V'; }

// Seven digits at most, so the sum cannot overflow.
std::uint32_t get_nobs(header_block d) {
  std::uint32_t dummy = 0;
  for (std::size_t loopy = kCountFirst; loopy <= kCountLast; ++loopy) {
    if (d[loopy] >= '0' && d[loopy] <= '9') {
      dummy = dummy * 10 + (d[loopy] - '0');
    }
  }
  return dummy;
}

std::uint16_t header_conference(header_block d, const conference_set* listed) {
  const auto word =
      static_cast<std::uint16_t>(d[kConfLow] | (d[kConfHigh] << 8));
  // With low byte 5 and a blank high byte the word is 8197; it gives way to 5 only if 5 is listed
  // and 8197 is not.
  if (d[kConfHigh] != 0x20 || listed == nullptr || listed->test(word)) {
    return word;
  }
  return listed->test(d[kConfLow]) ? d[kConfLow] : word;
}

// The view points into the caller's block and is valid only as long as those bytes are.
std::string_view header_to(header_block d) {
  std::size_t n = kToSize;
  while (n > 0 && d[kTo + n - 1] == ' ') {
    --n;
  }
  return {reinterpret_cast<const char*>(d.data() + kTo), n};
}

std::uint32_t next_record_number(std::uint32_t bc, std::uint32_t nobs) {
  const std::uint32_t step = nobs == 0 ? 1 : nobs;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Comparing against kMax - step keeps the test itself from wrapping.
  return bc > kMax - step ? kMax : bc + step;
}

}  // namespace vorndal
