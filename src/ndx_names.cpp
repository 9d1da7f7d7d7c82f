/*
 * Turns conference numbers into index file names and directory entries back into numbers or slots,
 * keeping no state between calls. A spelling packs digit count and letter case into one byte,
 * which parse_index_name reads from a name and spell turns back into text. The canonical spelling,
 * at least three digits and capitals, matches what index_name writes. Temporary names put a final
 * name's stem between a fixed prefix and suffix, and parse_temp_name takes back only stems in that
 * canonical form.
 */
#include "ndx_names.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace vorndal {

conf_digits conference_digits(std::uint16_t conf) {
  conf_digits digits;
  digits.fill(' ');
  // Writes no terminator. 65535 fills five of the six places, so a blank is left to end
  // index_name's count.
  std::to_chars(digits.data(), digits.data() + digits.size(), conf);
  return digits;
}

ndx_name index_name(const conf_digits& c) {
  std::size_t n = 0;
  while (n < c.size() && c[n] != ' ') {
    ++n;
  }
  ndx_name fn{};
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

// Counting starts at 1, so conference 0 has one digit.
std::size_t digit_count(std::uint16_t conf) {
  std::size_t n = 1;
  for (unsigned v = conf; v >= 10; v /= 10) {
    ++n;
  }
  return n;
}

// Digits must be 1 to 8: 0 would wrap, and 9 would spill past bit 5. Four digits with all letters
// lower case give 3 * 8 + 7 = 31.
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
  // Filled from the right, so spare places become zeros: 7 at width 3 gives 007. A width below the
  // number's own digit count would drop its leading digits.
  for (std::size_t i = width; i > 0; --i) {
    fn[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char ch = kSuffix[i];
    const std::size_t letter = i - 1;  // 0 for N, 1 for D, 2 for X
    // At the dot, i is 0 and letter has wrapped round, so i > 0 must be tested before the shift.
    if (i > 0 && (s & (1U << (kLetters - 1 - letter))) != 0) {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
    fn[width + i] = ch;
  }
  return fn;
}

// A one-digit conference fills the array exactly, 8 widths by 8 letter cases; 1001 has 5 widths
// and so 40 spellings.
std::size_t all_spellings(std::uint16_t conf,
                          std::array<ndx_spelling, 64>& all) {
  const ndx_spelling canonical = canonical_spelling(conf);
  std::size_t n = 0;
  all[n++] = canonical;
  for (std::size_t digits = digit_count(conf); digits <= kMaxDigits; ++digits) {
    for (unsigned lower = 0; lower <= kCaseBits; ++lower) {
      if (const ndx_spelling s = make_spelling(digits, lower); s != canonical) {
        all[n++] = s;
      }
    }
  }
  return n;
}

std::optional<index_entry> parse_index_name(std::string_view entry) {
  // A bare ".NDX" is refused too, so make_spelling below gets at least one digit.
  if (entry.size() <= kSuffix.size() ||
      !same_name_any_case(entry.substr(entry.size() - kSuffix.size()),
                          kSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      entry.substr(0, entry.size() - kSuffix.size());
  // Eight digits reach at most 99,999,999, so conf cannot overflow before its range is checked
  // after the loop.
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
  // N is shifted in first and ends highest: "nDx" gives binary 101, which is 5.
  for (std::size_t i = entry.size() - kLetters; i < entry.size(); ++i) {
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
  // The view points into final, which must outlive it.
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
  // The longest name, PERSONAL's, takes 9 + 8 + 4 = 21 of the 24 bytes, which leaves a terminator.
  ndx_name fn{};
  std::size_t pos = 0;
  for (const std::string_view part : {kTempPrefix, stem, kTempSuffix}) {
    pos += part.copy(fn.data() + pos, part.size());
  }
  return fn;
}

std::optional<ndx_slot> parse_temp_name(std::string_view entry) {
  if (!entry.starts_with(kTempPrefix) || !entry.ends_with(kTempSuffix)) {
    return std::nullopt;
  }
  // The prefix holds no dot, so it cannot overlap the suffix and the length cannot wrap.
  const std::string_view stem =
      entry.substr(kTempPrefix.size(),
                   entry.size() - kTempPrefix.size() - kTempSuffix.size());
  if (stem == kPersonalStem) {
    return kPersonalSlot;
  }
  // Only the digits this tool writes: its own leftovers, nobody else's file.
  ndx_name candidate{};
  if (stem.size() + kSuffix.size() >= candidate.size()) {
    return std::nullopt;
  }
  stem.copy(candidate.data(), stem.size());
  kSuffix.copy(candidate.data() + stem.size(), kSuffix.size());
  const auto entry_name = parse_index_name(candidate.data());
  // "~vorndal-7.tmp" is refused, since 7 is written as 007.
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
  // Once so_far is upper nothing replaces it; otherwise capitals sort before small letters, so
  // "Messages.dat" replaces "messages.dat".
  return so_far.empty() ||
         (so_far != upper && (name == upper || name < so_far));
}

}  // namespace vorndal
