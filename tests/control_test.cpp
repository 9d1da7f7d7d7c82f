// The control files and the command line, as pure functions of their text.
#include "control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "source.h"

namespace vorndal {
namespace {

// Counted from zero, so the field starts at the block's 22nd byte.
constexpr std::size_t kAtTo = 21;  // the To field, in the QWK header

// Bytes in memory as a source, counting what is read of them.
class counting_source final : public source {
 public:
  explicit counting_source(const std::vector<std::uint8_t>& data)
      : data_(data) {}
  std::size_t read(std::uint8_t* to, std::size_t size) override {
    // at_ never passes the end of data_, so the subtraction cannot wrap. Once all is read, n is 0
    // and read() returns 0.
    const std::size_t n = std::min(size, data_.size() - at_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, to);
    at_ += n;
    return n;
  }
  // A short or empty read from this source means the end of the data, never an error.
  bool failed() const override { return false; }
  const std::string& reason() const override { return none_; }
  std::size_t read_so_far() const { return at_; }

 private:
  // Held by reference, not copied: the vector must outlive the source.
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
  std::string none_;
};

// Feeds lines in order until take() returns false; the lines after that never reach the parser.
// The results are read from info, which the parser was given at its construction.
control_info parse(const std::vector<std::string>& lines) {
  control_info info;
  control_parser parser(info);
  for (const std::string& line : lines) {
    if (!parser.take(line)) {
      break;
    }
  }
  return info;
}

// Lines 1 to 10 of a CONTROL.DAT, the user on line 7.
std::vector<std::string> opening(const std::string& user) {
  return {
      "My BBS", "Town", "555-1234", "Sysop", "0,MYBBS", "12-22-2026,23:30:00",
      user,     "",     "0",        "12"};
}

std::vector<std::string> with(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<unsigned> listed(const control_info& info) {
  std::vector<unsigned> confs;
  // The result comes out ascending, whatever the order in the file: 0, 8200, 1001 is listed as 0,
  // 1001, 8200. The counter must be wider than 16 bits, or it would wrap at 65535 and the loop
  // would not end.
  for (unsigned c = 0; c < 65536; ++c) {
    if (info.conferences.test(c)) {
      confs.push_back(c);
    }
  }
  return confs;
}

TEST(ControlFile, NameAndConferenceList) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    // Expected without the spaces around it but with its case kept.
    std::string user;
    // Expected in ascending order, as listed() gives them. A bad number drops its own pair only:
    // of the six pairs after "5", 42 and 65535 stay. The count 4294967295 is the largest 32-bit
    // value, so adding one in 32 bits would give 0 and an empty list; 3 and 4 are expected, the
    // latter even without a name line.
    std::vector<unsigned> confs;
  } cases[] = {
      {"a list of three",
       with(opening("  Ann Smith  "),
            {"2", "0", "Main", "8200", "Fido", "1001", "Echo", "WELCOME"}),
       "Ann Smith",
       {0, 1001, 8200}},
      {"the count stops the list",
       with(opening("ANN"), {"0", "7", "Seven", "9", "Nine"}),
       "ANN",
       {7}},
      {"a count past the lines present",
       with(opening("ann"), {"4294967295", "3", "Three", "4"}),
       "ann",
       {3, 4}},
      {"numbers out of range or no numbers",
       with(opening("x"), {"5", "65536", "a", "-1", "b", "12x", "c", " 42 ",
                           "d", "99999999999999999999", "e", "65535", "f"}),
       "x",
       {42, 65535}},
      {"no count", with(opening("x"), {"many", "3", "Three"}), "x", {}},
      {"no line 7", {"My BBS", "Town"}, "", {}},
      {"a cut line",
       opening(std::string(100 * 1024, 'A')),
       std::string(kControlLine, 'A'),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = c.lines;
    // line_reader cuts long lines before the parser sees them.
    for (std::string& line : lines) {
      // The min matters: resizing straight to kControlLine would pad the shorter lines with zero
      // bytes.
      line.resize(std::min(line.size(), kControlLine));
    }
    const control_info info = parse(lines);
    EXPECT_EQ(info.user.view(), c.user);
    EXPECT_EQ(listed(info), c.confs);
  }
}

// A line longer than any control file has ends the file: what follows it is
// not read, however large.
TEST(ControlFile, AnEndlessLineIsTheLast) {
  std::vector<std::uint8_t> file = {'a', '\r', '\n'};
  // 8 MiB of zero bytes with no line end among them, so the second line runs on until the "\n"
  // before "never".
  file.resize(file.size() + (std::size_t{8} << 20), 0);
  for (const char ch : std::string("\nnever\n")) {
    file.push_back(static_cast<std::uint8_t>(ch));
  }
  counting_source in(file);
  line_reader lines(in);
  EXPECT_EQ(lines.next(), std::optional<std::string_view>("a"));
  const auto cut = lines.next();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), kControlLine);
  // "never" is still in the data, but the overlong line before it has ended the reading.
  EXPECT_EQ(lines.next(), std::nullopt);
  // The 4096 bytes on top leave room for reading ahead past the limit.
  EXPECT_LE(in.read_so_far(), kLongestLine + 4096);
  // Giving up on an overlong line is not reported as a read failure.
  EXPECT_FALSE(lines.failed());
}

// The keyword matches in either case, but only with a space or tab after it, so "ALIASES x" and a
// bare "ALIAS" give nothing. alias_of() leaves that separator in its result; set_name() trims both
// ends.
TEST(ControlFile, AliasLine) {
  EXPECT_EQ(alias_of("ALIAS Night Owl"), " Night Owl");
  EXPECT_EQ(alias_of("alias\tOwl"), "\tOwl");
  EXPECT_FALSE(alias_of("ALIASES x"));
  EXPECT_FALSE(alias_of("ALIAS"));
  EXPECT_FALSE(alias_of("AREA 1 a"));
  user_name n;
  set_name(n, " \tNight Owl \t");
  EXPECT_EQ(n.view(), "Night Owl");
}

TEST(ControlFile, AddressedToTheUser) {
  control_info info;
  set_name(info.user, "Ann Smith");
  set_name(info.alias, "Night Owl");
  const struct {
    std::string to;
    bool mine;
  } cases[] = {
      {"Ann Smith", true},   {"ANN SMITH", true}, {"ann smith   ", true},
      {"NIGHT OWL", true},   {"Ann Smit", false}, {" Ann Smith", false},
      {"Ann  Smith", false}, {"ALL", false},      {"", false},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, kBlockSize> d;
    // The spaces pad the name as in a fixed-width field, so "ann smith   " makes the same block as
    // "ann smith" would. Leading and doubled inner spaces still count as differences.
    d.fill(' ');
    std::copy(c.to.begin(), c.to.end(), d.begin() + kAtTo);
    EXPECT_EQ(addressed_to_user(d, info), c.mine) << c.to;
  }
  // At the edges: a one-letter name, and every letter's case folded.
  const struct {
    // The characters @ and [ stand just outside A to Z, ` and { just outside a to z, and each pair
    // differs by 0x20 like a letter's two cases. Folding by that bit without a range check would
    // make "@[" equal "`{".
    std::string user, to;
    bool mine;
  } edges[] = {
      {"X", "X", true},
      {"X", "x", true},
      {"x", "X", true},
      {"X", "XX", false},
      {"LIZ SMITH", "Liz Smith", true},
      {"liz smith", "LIZ SMITH", true},
      {"Zz", "zZ", true},
      {"AZaz", "azAZ", true},
      {"@[`{", "@[`{", true},
      {"@[", "`{", false},
  };
  for (const auto& c : edges) {
    // New for each case, so no earlier name can match; the alias stays empty.
    control_info one;
    set_name(one.user, c.user);
    std::array<std::uint8_t, kBlockSize> d;
    d.fill(' ');
    std::copy(c.to.begin(), c.to.end(), d.begin() + kAtTo);
    EXPECT_EQ(addressed_to_user(d, one), c.mine) << c.user << " / " << c.to;
  }
  // An empty name matches nothing, not even an empty To field.
  control_info nobody;
  std::array<std::uint8_t, kBlockSize> d;
  d.fill(' ');
  EXPECT_FALSE(addressed_to_user(d, nobody));
}

TEST(CommandLine, Arguments) {
  using action = command::action;
  const struct {
    std::vector<const char*> args;
    // Decides whether "/?" asks for help or is a path.
    bool slash;
    action what;
    // The argument blamed for a usage error. It is also empty when the offending argument is
    // itself "", so only the action tells an error from success.
    std::string bad;
    // Only the first "--" ends the options: "--", "-x", "--" gives the paths "-x" and "--". A
    // usage error leaves no paths.
    std::vector<std::string> paths;
    // The earlier option that rules out the one in bad: for "--fresh --check", bad is "--check"
    // and this is "--fresh". The default lets the other rows omit it.
    std::string excluded_by = "";
  } cases[] = {
      {{}, false, action::plain, "", {}},
      {{"--fresh"}, false, action::fresh, "", {}},
      {{"--check"}, false, action::check, "", {}},
      {{"-h"}, false, action::help, "", {}},
      {{"--help"}, false, action::help, "", {}},
      {{"/?"}, true, action::help, "", {}},
      {{"/?"}, false, action::plain, "", {"/?"}},  // a path, on POSIX
      {{"-V"}, false, action::version, "", {}},
      {{"--version"}, false, action::version, "", {}},
      {{"MYBBS"}, false, action::plain, "", {"MYBBS"}},
      {{"--fresh", "mail/MYBBS/"}, false, action::fresh, "", {"mail/MYBBS/"}},
      {{"MYBBS", "--check"}, false, action::check, "", {"MYBBS"}},
      {{"MYBBS", "OTHER"}, false, action::plain, "", {"MYBBS", "OTHER"}},
      {{"--", "-x", "--"}, false, action::plain, "", {"-x", "--"}},
      {{"--fresh", "--check"}, false, action::usage_error, "--check", {},
       "--fresh"},
      {{"-x"}, false, action::usage_error, "-x", {}},
      {{"--fresh", "--fresh"}, false, action::usage_error, "--fresh", {}},
      {{"--help", "x"}, false, action::usage_error, "x", {}},
      {{"x", "--help"}, false, action::usage_error, "x", {}},
      {{"--version", "x"}, false, action::usage_error, "x", {}},
      {{"-fresh"}, false, action::usage_error, "-fresh", {}},
      {{"-"}, false, action::usage_error, "-", {}},
      {{""}, false, action::usage_error, "", {}},
  };
  for (const auto& c : cases) {
    const command cmd = parse_command_line(c.args, c.slash);
    // Labels a failure; the guard is for the row without arguments, which has no args[0].
    const std::string shown = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(cmd.what, c.what) << shown << " " << c.args.size();
    EXPECT_EQ(cmd.bad, c.bad) << shown;
    EXPECT_EQ(cmd.excluded_by, c.excluded_by) << shown;
    // Copied into strings so that the text of the paths is compared.
    EXPECT_EQ(std::vector<std::string>(cmd.paths.begin(), cmd.paths.end()),
              c.paths)
        << shown;
  }
}

}  // namespace
}  // namespace vorndal
