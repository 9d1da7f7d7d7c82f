#include "dir_listing.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "console.h"
#include "status.h"

namespace vorndal {
namespace {

constexpr std::string_view kMessageFile = "MESSAGES.DAT";

// An entry's name as bytes, if it is all ASCII, as every name this tool looks
// for is. Any other name is passed over unconverted: on Windows, converting a
// name that is no valid UTF-16 to a narrow string throws.
template <class Char>
std::optional<std::string> ascii_name(const std::basic_string<Char>& native) {
  std::string name;
  for (const Char ch : native) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(ch);
    if (code == 0 || code > 0x7F) {
      return std::nullopt;
    }
    name += static_cast<char>(code);
  }
  return name;
}

}  // namespace

int dir_listing::read_once() {
  if (state_ != state::unread) {
    return kOk;
  }
  ndx_.fill(0);
  messages_.fill('\0');
  std::error_code ec;
  std::filesystem::directory_iterator it(".", ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end;
       it.increment(ec)) {
    const auto ascii = ascii_name(it->path().filename().native());
    if (!ascii) {
      continue;
    }
    const std::string& name = *ascii;
    if (const auto entry = parse_index_name(name)) {
      std::uint8_t& first = ndx_[entry->conf];
      if (first == 0 || entry->spelling + 1 < first) {
        first = static_cast<std::uint8_t>(entry->spelling + 1);
      }
    } else if (same_name_any_case(name, kMessageFile) &&
               (messages_[0] == '\0' ||
                name < std::string_view(messages_.data()))) {
      name.copy(messages_.data(), kMessageFile.size());
    }
  }
  if (ec) {
    state_ = state::failed;
    say("\a\aThe current directory cannot be listed!\n");
    return kListingFailed;
  }
  state_ = state::read;
  return kOk;
}

std::optional<ndx_spelling> dir_listing::ndx_spelling_of(
    std::uint16_t conf) const {
  if (!usable() || ndx_[conf] == 0) {
    return std::nullopt;
  }
  return static_cast<ndx_spelling>(ndx_[conf] - 1);
}

std::optional<std::string> dir_listing::message_file() const {
  if (!usable() || messages_[0] == '\0') {
    return std::nullopt;
  }
  return std::string(messages_.data());
}

}  // namespace vorndal
