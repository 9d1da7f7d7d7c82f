/*
 * Turns the raw bytes of a QWK packet into the numbers and names an index needs, and back. Block
 * numbers pass through the fields of a float into MBF bytes, and decode_mbf undoes that in integer
 * arithmetic. The header functions classify a block, and blocks_taken builds on them to give the
 * length of the next step. Index names travel as a conference number plus a packed spelling, which
 * parse_index_name makes and spell turns back into the same characters. Nothing here keeps state,
 * so results depend on the arguments alone.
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
  // MBF keeps the sign in the top bit of the third byte, where IEEE has the lowest exponent bit,
  // so the exponent gets the last byte to itself.
  return {three.man1, three.man2,
          static_cast<std::uint8_t>((three.sign << 7) | (three.man3 & 0x7F)),
          three.exponent};
}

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
  // For b = 5 the float has exponent 129 and man3 0x20; the exponent becomes 131, and the bytes
  // come out as 00 00 20 83. Zero is outside the range: its exponent would become 2, which
  // decode_mbf refuses.
  const funny_stuff var1{to_mks_format(x.var2())};
  return var1.zz();
}

ndx_record make_record(std::uint32_t b, std::uint16_t conf) {
  const auto mbf = encode_mbf(b);
  // Only the low byte of conf fits, so conferences 7 and 263 give the same last byte.
  return {mbf[0], mbf[1], mbf[2], mbf[3], static_cast<std::uint8_t>(conf)};
}

std::optional<std::uint32_t> decode_mbf(
    std::span<const std::uint8_t, 4> mbf) {
  // 0.1mmm... times 2^(exponent - 128), the leading 1 implied.
  const unsigned exponent = mbf[3];
  // Exponents up to 128 mean values below 1, and a set top bit in the third byte means a negative
  // number; neither can be a block number.
  if (exponent <= 128 || exponent > 128 + 25 || (mbf[2] & 0x80) != 0) {
    return std::nullopt;
  }
  const std::uint32_t significand = 0x800000U |
                                    std::uint32_t{mbf[2] & 0x7FU} << 16 |
                                    std::uint32_t{mbf[1]} << 8 | mbf[0];
  // This exponent must be handled before the shift below: 24 - 25 would wrap around in unsigned
  // arithmetic.
  if (exponent == 128 + 25) {
    // 2^24, the one number of 25 bits a record may name.
    return significand == 0x800000U
               ? std::optional<std::uint32_t>(kMaxRecordNumber)
               : std::nullopt;
  }
  // The number of significand bits that lie below the binary point, 0 to 23 here. Bytes 00 00 20
  // 83 give 24 - 3 = 21, and 0xA00000 >> 21 is 5.
  const unsigned fraction = 24 - (exponent - 128);
  // A set bit below the point means a fraction: 2.5 has significand 0xA00000 with 22 such bits, of
  // which 0x200000 remains, so it is refused rather than cut to 2.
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
  // One value must fill the whole field; a mix of blanks and NULs counts as written, unlike in the
  // count field, where is_blank takes either byte by byte.
  return all(' ') || all(0);
}

bool is_digit(std::uint8_t ch) { return ch >= '0' && ch <= '9'; }

// dd-dd-dd, each separator '-' or '/'.
bool date_shaped(header_block d) {
  for (std::size_t i = 0; i < kDateSize; ++i) {
    const std::uint8_t ch = d[kDate + i];
    // Positions 2 and 5 are the separators. Only the shape is tested, so 99-99-99 passes, and the
    // two separators may differ.
    const bool ok = i % 3 == 2 ? ch == '-' || ch == '/' : is_digit(ch);
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool is_blank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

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
  // Anything left after the trailing blanks spoils the field: "12 3" stops at the 3 and is no
  // number, though get_nobs would read 123 from it.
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
    // At least 1, so that a walk adding this result moves forward even on a header whose count is
    // 0.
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

std::uint32_t get_nobs(header_block d) {
  std::uint32_t dummy = 0;
  for (std::size_t loopy = kCountFirst; loopy <= kCountLast; ++loopy) {
    // Seven bytes give at most 9,999,999, so the sum cannot overflow 32 bits.
    if (d[loopy] >= '0' && d[loopy] <= '9') {
      dummy = dummy * 10 + (d[loopy] - '0');
    }
  }
  return dummy;
}

std::uint16_t header_conference(header_block d, const conference_set* listed) {
  const auto word =
      static_cast<std::uint16_t>(d[kConfLow] | (d[kConfHigh] << 8));
  // The null test must come before the lookup. With bytes 5 and 0x20 the word is 8197; if the set
  // lists 5 but not 8197, the result is 5.
  if (d[kConfHigh] != 0x20 || listed == nullptr || listed->test(word)) {
    return word;
  }
  return listed->test(d[kConfLow]) ? d[kConfLow] : word;
}

std::string_view header_to(header_block d) {
  std::size_t n = kToSize;
  while (n > 0 && d[kTo + n - 1] == ' ') {
    --n;
  }
  // The view points into the caller's block and is valid only as long as those bytes are.
  return {reinterpret_cast<const char*>(d.data() + kTo), n};
}

std::uint32_t next_record_number(std::uint32_t bc, std::uint32_t nobs) {
  const std::uint32_t step = nobs == 0 ? 1 : nobs;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Compares before adding, since the sum itself could wrap; step is at least 1 and kMax - step
  // cannot go below zero.
  return bc > kMax - step ? kMax : bc + step;
}

conf_digits conference_digits(std::uint16_t conf) {
  conf_digits digits;
  digits.fill(' ');
  // The largest value, 65535, has five digits, so at least one of the six blanks survives and
  // marks the end of the number for index_name.
  std::to_chars(digits.data(), digits.data() + digits.size(), conf);
  return digits;
}

ndx_name index_name(const conf_digits& c) {
  std::size_t n = 0;
  while (n < c.size() && c[n] != ' ') {
    ++n;
  }
  ndx_name fn{};
  // For "7" n is 1 and the width 3, so two zeros go in front: 007.NDX. Longer numbers get no
  // padding.
  const std::size_t width = n < 3 ? 3 : n;
  std::size_t pos = 0;
  for (; pos < width - n; ++pos) {
    fn[pos] = '0';
  }
  for (std::size_t i = 0; i < n; ++i) {
    fn[pos++] = c[i];
  }
  for (const char ch : std::string_view(".NDX")) {
    fn[pos++] = ch;
  }
  return fn;  // the rest of fn stays zero: the terminator
}

bool same_name_any_case(std::string_view a, std::string_view b) {
  auto fold = [](char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  };
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

namespace {

// The letters N, D and X are an index file name's last three characters.
constexpr std::size_t kLetters = 3;
constexpr unsigned kCaseBits = 0x07;
constexpr std::string_view kSuffix = ".NDX";

std::size_t digit_count(std::uint16_t conf) {
  // Starting at 1 makes conference 0 count as one digit.
  std::size_t n = 1;
  for (unsigned v = conf; v >= 10; v /= 10) {
    ++n;
  }
  return n;
}

// Digits must be 1 to 8: zero would wrap in the subtraction. "007.ndx" packs as (2 << 3) | 7 = 23,
// and the largest value is 63.
constexpr ndx_spelling make_spelling(std::size_t digits, unsigned lower) {
  return static_cast<ndx_spelling>(((digits - 1) << 3) | (lower & kCaseBits));
}

std::size_t digits_of(ndx_spelling s) { return (s >> 3) + std::size_t{1}; }

}  // namespace

ndx_spelling canonical_spelling(std::uint16_t conf) {
  const std::size_t n = digit_count(conf);
  return make_spelling(n < 3 ? 3 : n, 0);
}

ndx_name spell(std::uint16_t conf, ndx_spelling s) {
  ndx_name fn{};
  const std::size_t width = digits_of(s);
  unsigned v = conf;
  // Fills from the right, which pads with zeros by itself. The width must be at least
  // digit_count(conf), or leading digits are lost: 1001 in three places would read 001.
  for (std::size_t i = width; i > 0; --i) {
    fn[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char ch = kSuffix[i];
    // Wraps around for the dot at i = 0; the i > 0 test below keeps that value out of the shift.
    const std::size_t letter = i - 1;  // 0 for N, 1 for D, 2 for X
    if (i > 0 && (s & (1U << (kLetters - 1 - letter))) != 0) {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
    fn[width + i] = ch;
  }
  return fn;
}

ndx_spelling preferred_spelling(std::uint16_t conf, ndx_spelling a,
                                ndx_spelling b) {
  const ndx_spelling canonical = canonical_spelling(conf);
  if (a == canonical || b == canonical) {
    return canonical;
  }
  // Both temporary names live until the end of this whole expression, so the views stay valid
  // during the comparison. Upper case sorts before lower case in byte order.
  return std::string_view(spell(conf, a).data()) <
                 std::string_view(spell(conf, b).data())
             ? a
             : b;
}

std::size_t all_spellings(std::uint16_t conf,
                          std::array<ndx_spelling, 64>& all) {
  std::size_t n = 0;
  // Starts at the digits conf needs, so spell never drops one. One digit gives 8 widths times 8
  // case patterns, the full 64; five digits give 32.
  for (std::size_t digits = digit_count(conf); digits <= kMaxDigits; ++digits) {
    for (unsigned lower = 0; lower <= kCaseBits; ++lower) {
      all[n++] = make_spelling(digits, lower);
    }
  }
  // Few enough to sort by insertion: at most 64.
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = i; j > 0; --j) {
      const ndx_spelling first = preferred_spelling(conf, all[j - 1], all[j]);
      if (first == all[j - 1]) {
        break;
      }
      std::swap(all[j - 1], all[j]);
    }
  }
  return n;
}

std::optional<index_entry> parse_index_name(std::string_view entry) {
  // The name must be longer than the suffix, so a bare ".NDX" is refused and make_spelling below
  // gets at least one digit.
  if (entry.size() <= kSuffix.size() ||
      !same_name_any_case(entry.substr(entry.size() - kSuffix.size()),
                          kSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      entry.substr(0, entry.size() - kSuffix.size());
  // This limit also keeps conf at 99,999,999 or less, so the loop cannot overflow before the range
  // check.
  if (digits.size() > kMaxDigits) {
    return std::nullopt;
  }
  unsigned conf = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
    conf = conf * 10 + static_cast<unsigned>(ch - '0');
  }
  if (conf > 0xFFFF) {
    return std::nullopt;
  }
  unsigned lower = 0;
  for (std::size_t i = entry.size() - kLetters; i < entry.size(); ++i) {
    // The suffix has already matched, so these are letters and one comparison tells their case. N
    // is shifted in first and ends highest, as spell expects: ".nDX" gives 4.
    lower = lower << 1 | (entry[i] >= 'a' ? 1U : 0U);
  }
  return index_entry{static_cast<std::uint16_t>(conf),
                     make_spelling(digits.size(), lower)};
}

namespace {

constexpr std::string_view kTempPrefix = "~vorndal-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kPersonalStem = "PERSONAL";

// The part of a slot's final name before ".NDX".
std::string_view stem_of(ndx_slot slot, const ndx_name& final) {
  return slot == kPersonalSlot
             ? kPersonalStem
             : std::string_view(
                   final.data(),
                   std::string_view(final.data()).size() - kSuffix.size());
}

}  // namespace

ndx_name final_name(ndx_slot slot) {
  if (slot == kPersonalSlot) {
    ndx_name fn{};
    kPersonalName.copy(fn.data(), kPersonalName.size());
    return fn;
  }
  return index_name(conference_digits(static_cast<std::uint16_t>(slot)));
}

ndx_name temp_name(ndx_slot slot) {
  const ndx_name final = final_name(slot);
  const std::string_view stem = stem_of(slot, final);
  ndx_name fn{};
  std::size_t pos = 0;
  for (const std::string_view part : {kTempPrefix, stem, kTempSuffix}) {
    // The longest name takes 9 + 8 + 4 = 21 of the 24 characters, so a zero remains as terminator;
    // copy writes none itself.
    pos += part.copy(fn.data() + pos, part.size());
  }
  return fn;
}

std::optional<ndx_slot> parse_temp_name(std::string_view entry) {
  if (!entry.starts_with(kTempPrefix) || !entry.ends_with(kTempSuffix)) {
    return std::nullopt;
  }
  // The prefix holds no dot and so cannot overlap the suffix; the entry has at least 13 characters
  // and the subtraction cannot wrap.
  const std::string_view stem =
      entry.substr(kTempPrefix.size(),
                   entry.size() - kTempPrefix.size() - kTempSuffix.size());
  if (stem == kPersonalStem) {
    return kPersonalSlot;
  }
  // Only the digits this tool writes: its own leftovers, nobody else's file.
  ndx_name candidate{};
  // Leaves room for a terminating zero, since candidate is read as a C string below.
  if (stem.size() + kSuffix.size() >= candidate.size()) {
    return std::nullopt;
  }
  stem.copy(candidate.data(), stem.size());
  kSuffix.copy(candidate.data() + stem.size(), kSuffix.size());
  const auto entry_name = parse_index_name(candidate.data());
  // The borrowed suffix is upper case, so this tests the padding: "007" passes, while "7" and
  // "0007" do not.
  if (!entry_name ||
      entry_name->spelling != canonical_spelling(entry_name->conf)) {
    return std::nullopt;
  }
  return entry_name->conf;
}

std::optional<ndx_slot> index_slot_of(std::string_view entry) {
  if (const auto e = parse_index_name(entry)) {
    return e->conf;
  }
  if (same_name_any_case(entry, kPersonalName)) {
    return kPersonalSlot;
  }
  return std::nullopt;
}

bool comes_first(std::string_view so_far, std::string_view name,
                 std::string_view upper) {
  if (!same_name_any_case(name, upper)) {
    return false;
  }
  // Once so_far is upper nothing displaces it. Otherwise "messages.dat" yields to "Messages.dat",
  // which sorts lower, and both yield to "MESSAGES.DAT".
  return so_far.empty() || (so_far != upper && (name == upper || name < so_far));
}

}  // namespace vorndal
