#include "packet_personal.h"

#include <algorithm>

#include "format.h"

namespace vorndal {

void packet_personal::take_file(std::span<const std::uint8_t> file) {
  present_ = true;
  if (file.size() % kRecordSize != 0) {
    return;  // torn: replaced as any such file is
  }
  records_ = file.size() / kRecordSize;
  for (std::size_t at = 0; at < file.size(); at += kRecordSize) {
    if (const auto b = decode_mbf(file.subspan(at).first<4>())) {
      named_.push_back({*b});
    }
  }
  const auto by_block = [](const named& x, const named& y) { return x.b < y.b; };
  std::sort(named_.begin(), named_.end(), by_block);
  named_.erase(std::unique(named_.begin(), named_.end(),
                           [](const named& x, const named& y) {
                             return x.b == y.b;
                           }),
               named_.end());
}

void packet_personal::saw(std::uint32_t b, std::uint16_t conf, bool to_user,
                          bool to_all, std::string_view to) {
  while (next_ < named_.size() && named_[next_].b < b) {
    ++next_;
  }
  if (next_ < named_.size() && named_[next_].b == b) {
    std::uint32_t id = 0;
    if (!to_all) {
      std::string upper(to);
      for (char& ch : upper) {
        ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      id = names_.try_emplace(std::move(upper),
                              static_cast<std::uint32_t>(names_.size() + 1))
               .first->second;
    }
    named_[next_] = {b, conf,
                     static_cast<std::uint8_t>(kIndexed | (to_user ? kToUser : 0) |
                                               (to_all ? kToAll : 0)),
                     id};
  }
}

// The records that point at letters: to the user by the names, or to the
// name the records point at most.
std::uint64_t packet_personal::found() const {
  std::vector<std::uint64_t> count(names_.size() + 1);
  for (const named& n : named_) {
    ++count[n.to];
  }
  // The one name most records point at: two of them at least, and more
  // than at any other (a tie names no one).
  std::uint32_t most = 0;  // 0: no name (ALL, or none seen)
  std::uint64_t best = 1;
  for (std::uint32_t id = 1; id < count.size(); ++id) {
    if (count[id] > best) {
      best = count[id];
      most = id;
    } else if (count[id] == best) {
      most = 0;
    }
  }
  return static_cast<std::uint64_t>(
      std::count_if(named_.begin(), named_.end(), [&](const named& n) {
        return (n.seen & kToUser) != 0 || (most != 0 && n.to == most);
      }));
}

bool packet_personal::trusted() const {
  return present_ && records_ > 0 && 2 * found() >= records_;
}

std::vector<packet_personal::letter> packet_personal::extra() const {
  std::vector<letter> kept;
  if (trusted()) {
    for (const named& n : named_) {
      if (n.seen == kIndexed) {
        kept.push_back({n.b, n.conf});
      }
    }
  }
  return kept;
}

std::optional<std::uint64_t> packet_personal::dropped() const {
  if (!present_ || records_ == 0 || trusted()) {
    return std::nullopt;
  }
  return records_ - found();
}

}  // namespace vorndal
