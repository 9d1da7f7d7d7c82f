// The names of a packet's index files, as pure functions of text: how
// producers and unpackers spell a conference's file, which entry is which
// slot's, the names this tool gives and its temporary names, and which of
// several spellings of a packet file a run takes.
#ifndef VORNDAL_NDX_NAMES_H
#define VORNDAL_NDX_NAMES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorndal {

// A conference number's decimal digits, left-aligned, blanks after.
using conf_digits = std::array<char, 6>;
conf_digits conference_digits(std::uint16_t conf);

// A file name this tool writes, with its terminator.
using ndx_name = std::array<char, 24>;

// The name this tool gives a new index file: the conference digits,
// zero-padded to at least three, then ".NDX" ("007.NDX", "1001.NDX").
ndx_name index_name(const conf_digits& c);

// True if two file names are the same but for the case of ASCII letters.
bool same_name_any_case(std::string_view a, std::string_view b);

// How an existing index file's name is spelled. Producers and unpackers
// write the number with 1 to 8 digits ("7.NDX", "0007.ndx") and the letters
// in either case; all of them name the conference's file. Bits 3 to 5 hold
// the number of digits less one, bits 0 to 2 which of N, D and X are lower
// case, N the highest.
using ndx_spelling = std::uint8_t;
inline constexpr unsigned kMaxDigits = 8;

// The spelling of the name index_name gives conf.
ndx_spelling canonical_spelling(std::uint16_t conf);

// conf's index file name spelled as s.
ndx_name spell(std::uint16_t conf, ndx_spelling s);

// Every spelling of conf's name, the one this tool gives first; returns how
// many were written to all. Which of several there is the conference's own
// file is the listing's to say (packet_listing::own_file).
std::size_t all_spellings(std::uint16_t conf,
                          std::array<ndx_spelling, 64>& all);

// An index file name in some spelling, and what it names.
struct index_entry {
  std::uint16_t conf;
  ndx_spelling spelling;
};

// The conference whose index file a directory entry is; nothing if the entry
// names none ("0.NDX" is conference 0's; "007.NDX.bak", "65536.NDX" and
// "000000007.NDX" are nobody's).
std::optional<index_entry> parse_index_name(std::string_view entry);

// The personal index: the records of the messages addressed to the packet's
// user, whatever their conference.
inline constexpr std::string_view kPersonalName = "PERSONAL.NDX";

// A run's index files by slot: one per conference, then the personal index.
using ndx_slot = std::uint32_t;
inline constexpr ndx_slot kPersonalSlot = 65536;
inline constexpr ndx_slot kSlots = kPersonalSlot + 1;

// The slot of the index file an entry of a packet is, if it is one: a
// conference's file in any spelling, or the personal index in any case.
std::optional<ndx_slot> index_slot_of(std::string_view entry);

// Which of the names found for one of the packet's files ("MESSAGES.DAT",
// "CONTROL.DAT") a run takes: upper itself, the spelling QWK gives it, else
// the first in byte order, so that every run takes the same. True if name is
// a spelling of upper and comes before so_far (empty: none yet).
bool comes_first(std::string_view so_far, std::string_view name,
                 std::string_view upper);

// The name a rebuild from scratch writes a slot's records under until the
// whole scan has succeeded ("~vorndal-007.tmp", "~vorndal-PERSONAL.tmp"):
// no reader, and no run of this tool, takes it for an index file.
ndx_name temp_name(ndx_slot slot);

// The slot a directory entry is the temporary file of, if it is one.
std::optional<ndx_slot> parse_temp_name(std::string_view entry);

// The final name of a slot's file in a rebuild from scratch.
ndx_name final_name(ndx_slot slot);

}  // namespace vorndal

#endif  // VORNDAL_NDX_NAMES_H
