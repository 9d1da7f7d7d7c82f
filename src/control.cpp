/*
 * Turns the raw bytes of the control files into a control_info. A line_reader cuts a source into
 * lines, a control_parser picks the user's name and the conference numbers out by line position,
 * and alias_of with set_name takes the alias. The parser keeps its place in a line counter, so it
 * needs every line, in order, from the first.
 */
#include "control.h"

#include <algorithm>

#include "ndx_names.h"

namespace vorndal {
namespace {

constexpr std::uint32_t kNameLine = 7;
constexpr std::uint32_t kCountLine = 11;

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// A line that holds a decimal number and nothing else but blanks; the
// value saturates above 65535, so any size of number is safe to read.
std::optional<std::uint32_t> number_on(std::string_view line) {
  const std::string_view digits = trimmed(line);
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
    // Once n is above 65535 it stays put, so the largest step is 65535 * 10 + 9 = 655359, far
    // inside 32 bits. "70000" ends as 70000, and further digits change nothing.
    n = n > 0xFFFF ? n : n * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return n;
}

// A number line as readers read it (atoi): its leading digits after
// blanks, else 0.
std::uint32_t number_as_read(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) {
    ++at;
  }
  std::uint32_t n = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    n = n > 0xFFFF ? n : n * 10 + static_cast<std::uint32_t>(line[at] - '0');
  }
  return n;
}

}  // namespace

bool control_parser::take(std::string_view line) {
  ++line_;
  if (line_ == kNameLine) {
    set_name(info_.user, line);
  } else if (line_ == kCountLine) {
    const auto less_one = number_on(line);
    if (!less_one) {
      return false;
    }
    // Never more conferences than there are numbers: a hostile count cannot
    // make the reading long.
    pairs_ = *less_one >= 0xFFFF ? 0x10000 : *less_one + 1;
  } else if (line_ > kCountLine) {
    const std::uint32_t at = line_ - kCountLine - 1;
    if (at / 2 >= pairs_) {
      return false;
    }
    if (at % 2 == 0) {
      const auto conf = number_on(line);
      if (conf && *conf <= 0xFFFF) {
        info_.conferences.set(*conf);
      }
      // The two sets can differ: "12abc" adds 12 to shown and nothing to conferences, and a blank
      // line adds 0 to shown alone.
      if (const std::uint32_t read = number_as_read(line); read <= 0xFFFF) {
        info_.shown.set(read);
      }
    }
  }
  return true;
}

std::optional<std::string_view> alias_of(std::string_view line) {
  constexpr std::string_view kKey = "ALIAS";
  if (line.size() <= kKey.size() || !is_blank(line[kKey.size()]) ||
      !same_name_any_case(line.substr(0, kKey.size()), kKey)) {
    return std::nullopt;
  }
  return line.substr(kKey.size());
}

void set_name(user_name& to, std::string_view name) {
  const std::string_view t = trimmed(name);
  to.size = t.copy(to.text.data(), to.text.size());
}

bool addressed_to_user(header_block d, const control_info& info) {
  const std::string_view to = header_to(d);
  const std::array<const user_name*, 2> names = {&info.user, &info.alias};
  return std::ranges::any_of(names, [to](const user_name* name) {
    return name->size > 0 && same_name_any_case(to, name->view());
  });
}

int line_reader::get() {
  if (at_ == size_) {
    size_ = in_.read(buffer_.data(), buffer_.size());
    at_ = 0;
    if (size_ == 0) {
      failed_ = in_.failed();
      return EOF;
    }
  }
  // The buffer holds unsigned bytes, so 0xFF comes back as 255 and cannot be taken for EOF.
  return buffer_[at_++];
}

std::optional<std::string_view> line_reader::next() {
  std::size_t n = 0;
  int ch = ended_ ? EOF : get();
  if (ch == EOF) {
    return std::nullopt;
  }
  for (std::size_t length = 1; ch != EOF && ch != '\n'; ++length) {
    if (n < line_.size()) {
      line_[n++] = static_cast<char>(ch);
    }
    if (length > kLongestLine) {
      ended_ = true;
      break;
    }
    ch = get();
  }
  // A read that fails in mid-line drops the part already gathered; a last line that merely lacks
  // its line end is still returned.
  if (failed_) {
    return std::nullopt;
  }
  std::string_view line(line_.data(), n);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace vorndal
