#include "format.h"

#include <bit>
#include <charconv>
#include <limits>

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
  const funny_stuff var1{to_mks_format(x.var2())};
  return var1.zz();
}

ndx_record make_record(std::uint32_t b, std::uint16_t conf) {
  const auto mbf = encode_mbf(b);
  return {mbf[0], mbf[1], mbf[2], mbf[3], static_cast<std::uint8_t>(conf)};
}

bool passes_header_test(header_block d) { return d[kTimeColon] == ':'; }

bool is_ballot(header_block d) { return d[kStatus] == 'V'; }

std::uint32_t get_nobs(header_block d) {
  std::uint32_t dummy = 0;
  for (std::size_t loopy = kCountFirst; loopy <= kCountLast; ++loopy) {
    if (d[loopy] >= '0' && d[loopy] <= '9') {
      dummy = dummy * 10 + (d[loopy] - '0');
    }
  }
  return dummy;
}

std::uint16_t header_conference(header_block d) {
  const unsigned high = d[kConfHigh] == 0x20 ? 0 : d[kConfHigh];
  return static_cast<std::uint16_t>(d[kConfLow] | (high << 8));
}

std::uint32_t next_record_number(std::uint32_t bc, std::uint32_t nobs) {
  const std::uint32_t step = nobs == 0 ? 1 : nobs;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return bc > kMax - step ? kMax : bc + step;
}

conf_digits conference_digits(std::uint16_t conf) {
  conf_digits digits;
  digits.fill(' ');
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

}  // namespace vorndal

namespace vorndal {
namespace {

// The letters N, D and X are an index file name's last three characters.
constexpr std::size_t kLetters = 3;

}  // namespace

ndx_name spell(ndx_name fn, ndx_spelling s) {
  const std::size_t first = std::string_view(fn.data()).size() - kLetters;
  for (std::size_t i = 0; i < kLetters; ++i) {
    if (s & (1u << (kLetters - 1 - i))) {
      fn[first + i] = static_cast<char>(fn[first + i] - 'A' + 'a');
    }
  }
  return fn;
}

std::optional<index_entry> parse_index_name(std::string_view entry) {
  unsigned conf = 0;
  if (std::from_chars(entry.data(), entry.data() + entry.size(), conf).ec !=
          std::errc{} ||
      conf > 0xFFFF) {
    return std::nullopt;
  }
  const auto n = static_cast<std::uint16_t>(conf);
  const ndx_name upper = index_name(conference_digits(n));
  // The digits must be the canonical ones: "7.NDX" or "0007.NDX" name no
  // conference's file.
  if (!same_name_any_case(entry, upper.data())) {
    return std::nullopt;
  }
  ndx_spelling s = 0;
  for (std::size_t i = entry.size() - kLetters; i < entry.size(); ++i) {
    s = static_cast<ndx_spelling>(s << 1 | (entry[i] >= 'a' ? 1 : 0));
  }
  return index_entry{n, s};
}

}  // namespace vorndal
