// The packet's own PERSONAL.NDX, as its producer wrote it. Producers know
// letters the user's names do not find (mail to an e-mail address, to the
// real name beside an alias): when their file can be trusted, an index this
// tool makes keeps every one of its records that points at a message the
// scan indexes and not at one addressed to ALL, beside the letters the
// names find. It is trusted when it is whole records and at least half of
// them point at letters: messages the names find, or messages to the one
// name (not ALL) its records point at most. An alias system lists the
// letters to the user's real name while its control file gives the alias;
// one BBS writes each record a message late, pointing at ALL and at
// scattered names, and stays untrusted.
#ifndef VORNDAL_PACKET_PERSONAL_H
#define VORNDAL_PACKET_PERSONAL_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorndal {

class packet_personal {
 public:
  // The file's bytes, before the scan.
  void take_file(std::span<const std::uint8_t> file);
  bool present() const { return present_; }

  // What the scan found at block b, the blocks in increasing order: the
  // message's conference, whether the names find it a letter or it is to
  // ALL, and whom it is to.
  void saw(std::uint32_t b, std::uint16_t conf, bool to_user, bool to_all,
           std::string_view to);

  // After the scan.
  bool trusted() const;
  // The messages its records name that the names do not find, to keep:
  // block and conference, in block order; none if it is not trusted.
  struct letter {
    std::uint32_t b;
    std::uint16_t conf;
  };
  std::vector<letter> extra() const;
  // How many of its records an index made now drops because the file was
  // not trusted; nothing if it was, or if there was none.
  std::optional<std::uint64_t> dropped() const;

 private:
  // 8 bytes a record: a packet's personal index can name millions.
  struct named {
    std::uint32_t b;
    std::uint16_t conf = 0;
    std::uint8_t seen = 0;  // of the bits below
    std::uint32_t to = 0;   // 1 + the name's place in names_, 0: none
  };
  static constexpr std::uint8_t kIndexed = 1;
  static constexpr std::uint8_t kToUser = 2;
  static constexpr std::uint8_t kToAll = 4;
  std::uint64_t found() const;
  std::vector<named> named_;    // its blocks, sorted, once each
  // The names its records' messages are to, upper-case, once each.
  std::unordered_map<std::string, std::uint32_t> names_;
  std::uint64_t records_ = 0;   // in the file, twice-named ones too
  std::size_t next_ = 0;        // the scan's cursor
  bool present_ = false;
};

}  // namespace vorndal

#endif  // VORNDAL_PACKET_PERSONAL_H
