// Builds QWK message files: the bundled sample, the test packets and the
// benchmark packets all come from here.
#ifndef VORNDAL_PACKET_H
#define VORNDAL_PACKET_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packet {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kBlock = 128;

// The opening block: the producer's line, padded with blanks.
bytes opening_block(std::string_view producer = "Produced by mkpacket");

// A message header's fields as a QWK door writes them.
struct header {
  char status = ' ';              // byte 0: ' ' public unread, 'V' a ballot
  std::uint32_t number = 1;       // message number, bytes 1-7
  std::uint16_t conf = 0;         // conference, bytes 123-124, little-endian
  std::uint32_t blocks = 1;       // block count, bytes 116-121, header included
  std::string date = "12-21-26";  // bytes 8-15, mm-dd-yy
  std::string time = "23:30";     // bytes 16-20, hh:mm; blanks if unknown
  std::uint8_t active = 0xE1;     // byte 122: the message is active
  std::string to = "ALL";
  std::string from = "SYSOP";
  std::string subject = "Hello";
};

// One 128-byte header block.
bytes header_block(const header& h);

// A whole message: the header with its count set to fit the text, then the
// text in blocks padded with blanks, lines ending in QWK's 0xE3.
bytes message(header h, std::string_view text);

// A ballot or poll as today's most common producer files one: status 'V',
// To and Subject empty, its contents in VOTING.DAT and not here.
bytes ballot(std::uint16_t conf, std::uint32_t blocks = 1);

// Appends b to packet.
void append(bytes& packet, const bytes& b);

// The bundled sample packet: a few conferences, one of them above 255, and
// letters to the packet's user by name and by alias.
bytes sample();

// The sample's CONTROL.DAT (its user, Ann Smith, and its conferences) and
// TOREADER.EXT (her alias, Night Owl).
bytes sample_control();
bytes sample_toreader();

// A realistic packet of about size_bytes: messages of 1 to 20 blocks spread
// over confs conferences (numbers above 255 among them), fixed by seed.
bytes random_packet(std::uint64_t size_bytes, unsigned confs, unsigned seed);

// The same, its text like mail's (lines of words, quotes, taglines), which
// deflates as real packets do, to about a quarter.
bytes mail_packet(std::uint64_t size_bytes, unsigned confs, unsigned seed);

// The same, of exactly count messages.
bytes random_messages(std::size_t count, unsigned confs, unsigned seed);

// count messages of 1 to 20 blocks, message i in conference i % confs, so
// that every one of confs conferences (up to 65,536) gets its share.
bytes spread_messages(std::size_t count, unsigned confs, unsigned seed);

// count messages of one block each (a header, no text), message i in
// conference i % confs: the most records a packet's size can hold.
bytes one_block_messages(std::size_t count, unsigned confs);

// A packet as a BBS writes it that counts a message's blocks from its
// text's line lengths without the line ends: some counts are one block
// short, so that a walk by the counts lands on a message's last text block.
// Those blocks hold what text can: a quoted header line, a number under
// bytes 116-121 and no date, digits among words there, a ':' at byte 18.
// One message has no text and a blank count, as one BBS writes it. headers
// gets each real header's block number and conference, in order.
bytes short_counted(
    std::vector<std::pair<std::uint32_t, std::uint16_t>>& headers);

// A packet's CONTROL.DAT as a door writes it (CR LF line ends): the board's
// lines, the user's name on line 7, then the conferences, each a number line
// and a name line.
bytes control_dat(
    std::string_view user,
    const std::vector<std::pair<std::uint16_t, std::string>>& conferences);

// Addresses every nth message of a packet to whom (the To field); returns how
// many it addressed.
std::size_t address_every(bytes& packet, std::size_t nth,
                          std::string_view whom);

// A fuzzer input: the flag byte, then CONTROL.DAT's length and bytes if
// control is not empty, then the index files there before the run (pairs of
// a kind byte and a conference byte, as the fuzz target reads them) if any,
// then the message file; fresh asks for a rebuild from scratch.
bytes fuzz_input(
    const bytes& messages, const bytes& control = {}, bool fresh = false,
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& there = {});

// Small packets for the fuzzer's seed corpus, by file name: the sample and
// the edge cases of the scan.
std::vector<std::pair<std::string, bytes>> seeds();

}  // namespace packet

#endif  // VORNDAL_PACKET_H
