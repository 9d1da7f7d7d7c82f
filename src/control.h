// The packet's control files: CONTROL.DAT, which names the packet's user and
// lists its conferences, and TOREADER.EXT, which may give the user an alias.
// They are someone else's files: lines are read into a fixed buffer and cut
// there, and whatever they hold is kept in fixed-size tables.
#ifndef VORNDAL_CONTROL_H
#define VORNDAL_CONTROL_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "format.h"
#include "source.h"

namespace vorndal {

// Longer lines are cut to this many bytes.
inline constexpr std::size_t kControlLine = 256;

// A name from a control file, blanks around it dropped.
struct user_name {
  std::array<char, kControlLine> text{};
  std::size_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};

struct control_info {
  bool present = false;        // a control file was read whole
  conference_set conferences;  // the conference numbers it lists
  // The same list as readers take it: a number line that holds no number
  // reads as its leading digits, a blank one as conference 0.
  conference_set shown;
  user_name user;   // line 7 of CONTROL.DAT
  user_name alias;  // the ALIAS line of TOREADER.EXT
};

// Takes CONTROL.DAT line by line. Line 7 is the user's name; line 11 the
// number of conferences less one, then a number line and a name line for
// each conference. Numbers outside 0 to 65535 are passed over, and so is a
// count larger than the lines that follow.
class control_parser {
 public:
  explicit control_parser(control_info& info) : info_(info) {}
  // Takes the next line, its line end removed. Returns false once no later
  // line can matter.
  bool take(std::string_view line);

 private:
  control_info& info_;
  std::uint32_t line_ = 0;
  std::uint32_t pairs_ = 0;  // conferences the list says it holds
};

// The name on an "ALIAS name" line of TOREADER.EXT; nothing for other lines.
std::optional<std::string_view> alias_of(std::string_view line);

// Keeps name, blanks around it dropped and cut to the buffer.
void set_name(user_name& to, std::string_view name);

// True if the header's To field, trailing blanks dropped, is the user's name
// or alias, ASCII letters compared without case. An empty name matches
// nothing.
bool addressed_to_user(header_block d, const control_info& info);

// No control file has a line this long: one that does (a file of NULs, a
// damaged one) ends the file there, rather than be read, all of it, for a
// line that is cut to kControlLine anyway.
inline constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

// Reads a text file line by line, CR LF or LF, each line cut to
// kControlLine bytes; a line longer than kLongestLine is the last.
class line_reader {
 public:
  explicit line_reader(source& in) : in_(in) {}
  // The next line without its line end; nothing at the end of the file or
  // once a read has failed.
  std::optional<std::string_view> next();
  // True if a read failed, even one whose lines were not needed: what came
  // before it may be cut short.
  bool failed() const { return failed_ || in_.failed(); }

 private:
  int get();  // the next byte, or EOF

  source& in_;
  std::array<char, kControlLine> line_{};
  std::array<std::uint8_t, 512> buffer_{};
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace vorndal

#endif  // VORNDAL_CONTROL_H
