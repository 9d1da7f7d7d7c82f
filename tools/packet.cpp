/*
 * Builds QWK message files and their companion files in memory as byte vectors, with fixed seeds
 * so that the same arguments give the same bytes. A packet starts with an opening block, and
 * messages are appended to it as a header block plus text blocks. The header's count is the only
 * link from one message to the next, so whoever appends text must keep that count in step, except
 * where a test packet bends it on purpose. The random generators share one append step that trusts
 * the count in the header, while message() works the count out from the text. fuzz_input finally
 * wraps a packet with its control file and flags.
 */
#include "packet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace packet {
namespace {

// Writes text into b at offset, cut or blank-padded to width.
void put(bytes& b, std::size_t offset, std::size_t width,
         std::string_view text) {
  // There is no bounds check, so offset + width must lie within b. Cutting keeps the front of the
  // text: a count of 9999999 in a six-byte field is stored as 999999.
  for (std::size_t i = 0; i < width; ++i) {
    b[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  }
}

// Each 0xE3 ends a line. The text is 119 bytes, so one copy fits in a single block and two copies
// need two.
constexpr std::string_view kLorem =
    "Anyone still running a 2400 baud modem on the echo? \xE3"
    "Mail goes out at three in the morning, packets come back by six. \xE3";

}  // namespace

bytes opening_block(std::string_view producer) {
  bytes b(kBlock, ' ');
  put(b, 0, kBlock, producer);
  return b;
}

bytes header_block(const header& h) {
  // Starting from blanks matters, because bytes 96-107 are not written below and must still read
  // as blank.
  bytes b(kBlock, ' ');
  b[0] = static_cast<std::uint8_t>(h.status);
  put(b, 1, 7, std::to_string(h.number));
  put(b, 8, 8, h.date);
  put(b, 16, 5, h.time);
  put(b, 21, 25, h.to);
  put(b, 46, 25, h.from);
  put(b, 71, 25, h.subject);
  put(b, 108, 8, "0");
  put(b, 116, 6, std::to_string(h.blocks));
  b[122] = h.active;
  // Low byte first: conference 1001 is 0x03E9, stored as E9 03.
  b[123] = static_cast<std::uint8_t>(h.conf & 0xFF);
  b[124] = static_cast<std::uint8_t>(h.conf >> 8);
  put(b, 125, 2, "");
  b[127] = ' ';
  return b;
}

bytes message(header h, std::string_view text) {
  bytes body(text.begin(), text.end());
  // Done before padding and in place, one byte for one, so the size that the block count is taken
  // from does not change.
  std::replace(body.begin(), body.end(), std::uint8_t{'\n'},
               std::uint8_t{0xE3});
  // Rounds up: 325 bytes give (325 + 127) / 128 = 3 text blocks, and empty text gives none, which
  // leaves a message of one header block.
  const std::size_t text_blocks = (body.size() + kBlock - 1) / kBlock;
  body.resize(text_blocks * kBlock, ' ');
  // Replaces any count the caller set; the 1 is the header itself.
  h.blocks = static_cast<std::uint32_t>(1 + text_blocks);
  bytes b = header_block(h);
  append(b, body);
  return b;
}

bytes ballot(std::uint16_t conf, std::uint32_t blocks) {
  header h;
  h.status = 'V';
  h.conf = conf;
  h.blocks = blocks;
  h.to = "";
  h.subject = "";
  bytes b = header_block(h);
  // The count includes the header, so ballot(9, 3) gets two blank blocks. The test keeps a count
  // of 0 from wrapping to a huge unsigned number.
  append(b, bytes((blocks > 1 ? blocks - 1 : 0) * kBlock, ' '));
  return b;
}

void append(bytes& packet, const bytes& b) {
  // b must not be packet itself, since insert may not take its source range from the vector it
  // grows.
  packet.insert(packet.end(), b.begin(), b.end());
}

bytes sample() {
  struct entry {
    std::uint16_t conf;
    const char* subject;
    std::string text;
    const char* to = "ALL";
    char status = ' ';
  };
  // The conferences used here, 0, 7, 42 and 1001, are the ones sample_control lists, and the last
  // two recipients match its user (in capitals) and the alias in sample_toreader. Change them
  // together.
  static const entry kMessages[] = {
      {0, "Welcome", "Welcome to the board.\nMail is packed nightly.\n"},
      {7, "Re: 9600 baud", "Still the best modem I ever had.\n"},
      {42, "Tag lines", "Keep them short, please.\n"},
      {0, "Net news", std::string(300, '-') + "\nThree text blocks long.\n"},
      {1001, "FidoNet echo", "Conference numbers above 255 are common.\n"},
      {7, "Re: Re: 9600 baud", "Mine was a 2400.\n"},
      {1001, "Echo rules", "No binaries in the echo.\n"},
      // To the packet's user, by name (a private letter) and by alias.
      {0, "Your modem", "Yes, I still have the manual.\n", "ANN SMITH", '*'},
      {1001, "Echo tag", "Thanks for the tag line.\n", "Night Owl"},
  };
  bytes p = opening_block("Produced by mkpacket for the vorndal sample packet");
  std::uint32_t n = 1;
  for (const entry& e : kMessages) {
    header h;
    h.number = n++;
    h.conf = e.conf;
    h.subject = e.subject;
    h.to = e.to;
    h.status = e.status;
    append(p, message(h, e.text));
  }
  return p;
}

namespace {

// Appends a message of h.blocks blocks, its text taken from kLorem.
void append_random_message(bytes& p, const header& h, std::mt19937& rng) {
  append(p, header_block(h));
  // h.blocks must be at least 1: the subtraction is unsigned, and 0 would wrap to billions of
  // blocks.
  const std::size_t text = (h.blocks - 1) * kBlock;
  // Drawn even when there is no text, so each message takes exactly one number from rng here.
  // Moving or skipping the draw changes all later messages of a seed.
  const std::size_t start = rng() % kLorem.size();
  for (std::size_t i = 0; i < text; ++i) {
    // Wraps around to the start of the text, so any length can be filled from any starting point.
    p.push_back(static_cast<std::uint8_t>(kLorem[(start + i) % kLorem.size()]));
  }
}

// Words as mail is made of them, the common ones first.
constexpr std::array<std::string_view, 120> kWords = {
    "the", "to", "and", "a", "of", "I", "it", "is", "that", "you", "in",
    "for", "on", "with", "have", "this", "be", "but", "not", "was", "my",
    "are", "so", "if", "at", "as", "just", "do", "what", "or", "we", "can",
    "all", "from", "there", "one", "about", "like", "get", "no", "out",
    "would", "they", "an", "up", "your", "he", "will", "me", "has", "by",
    "any", "when", "know", "some", "more", "think", "board", "modem",
    "message", "reply", "call", "sysop", "file", "echo", "net", "node",
    "baud", "door", "game", "reader", "packet", "mail", "time", "night",
    "week", "really", "still", "thanks", "good", "new", "old", "last",
    "first", "back", "which", "again", "because", "anyone", "someone",
    "software", "version", "setup", "problem", "works", "running", "DOS",
    "OS/2", "Linux", "Amiga", "upload", "download", "ratio", "area",
    "conference", "FidoNet", "QWK", "offline", "editor", "tagline", "line",
    "busy", "connect", "hangup", "phone", "bill", "weekend"};

constexpr std::array<std::string_view, 6> kTaglines = {
    "... A computer's attention span is as long as its power cord.",
    "... Press any key to continue, or any other key to quit.",
    "... Backup not found: (A)bort (R)etry (P)anic",
    "... Modem noise? That was me singing.",
    "... I'd rather be calling a BBS.",
    "... Offline readers do it without a carrier."};

// A word, the common ones far more often, as in real text.
std::string_view word(std::mt19937& rng) {
  const std::uint64_t n = kWords.size();
  // The product of three draws leans towards 0, hence the common words at the front of the table.
  // With n = 120, draws of 60, 60 and 60 give 216000 / 14400 = 15, and the largest, 119 three
  // times, gives 117, so the index stays in range. The order in which the three calls run does not
  // matter, as multiplication gives the same product.
  return kWords[(rng() % n) * (rng() % n) * (rng() % n) / (n * n)];
}

// Appends a message of h.blocks blocks, its text like mail's: lines of
// words ending in the QWK line end (0xE3), some quoted from the message it
// answers, a tagline last; padded with blanks to its last block.
void append_mail_message(bytes& p, const header& h, std::mt19937& rng) {
  append(p, header_block(h));
  // As in append_random_message, h.blocks must be at least 1.
  const std::size_t text = (h.blocks - 1) * kBlock;
  std::string t;
  while (t.size() < text) {
    std::string line = rng() % 4 == 0 ? "> " : "";
    // The limit, 55 to 74, is drawn anew before each word, so lines end raggedly but never below
    // 55 bytes.
    while (line.size() < 55 + rng() % 20) {
      line += word(rng);
      line += ' ';
    }
    t += line;
    t += '\xE3';
    if (rng() % 16 == 0) {
      t += kTaglines[rng() % kTaglines.size()];
      t += '\xE3';
    }
  }
  // The loop stops only once t holds at least text bytes, so this cuts the overshoot, possibly in
  // the middle of a word, and the message fills exactly the blocks its header claims.
  t.resize(text, ' ');
  p.insert(p.end(), t.begin(), t.end());
}

// Random messages until the packet reaches size_bytes or holds count of them.
bytes generate(std::uint64_t size_bytes, std::size_t count, unsigned confs,
               unsigned seed, bool mail = false) {
  std::mt19937 rng(seed);
  // Low conference numbers, and above 255 the ranges networks use.
  std::vector<std::uint16_t> numbers;
  // Gives 0, 1, 1002, 3, 4, 1005 and so on. confs must be at least 1, or the modulo by
  // numbers.size() below divides by zero.
  for (unsigned i = 0; i < confs; ++i) {
    numbers.push_back(static_cast<std::uint16_t>(i % 3 == 2 ? 1000 + i : i));
  }
  bytes p = opening_block();
  std::uint32_t n = 1;
  // The size is tested before a message is added, so the packet may pass size_bytes by up to one
  // message, 20 blocks or 2560 bytes. A size_bytes of 128 or less yields the opening block alone.
  while (p.size() < size_bytes && n <= count) {
    header h;
    h.number = n++;
    // Conference and block count are drawn in separate statements, which fixes their order and so
    // the packet a seed stands for.
    h.conf = numbers[rng() % numbers.size()];
    h.blocks = static_cast<std::uint32_t>(1 + rng() % 20);
    if (mail) {
      append_mail_message(p, h, rng);
    } else {
      append_random_message(p, h, rng);
    }
  }
  return p;
}

}  // namespace

bytes mail_packet(std::uint64_t size_bytes, unsigned confs, unsigned seed) {
  // SIZE_MAX lifts the limit on messages, so only the size ends the loop.
  return generate(size_bytes, SIZE_MAX, confs, seed, true);
}

bytes random_packet(std::uint64_t size_bytes, unsigned confs, unsigned seed) {
  return generate(size_bytes, SIZE_MAX, confs, seed);
}

// Lays out five pairs of a short-counted message (4 blocks) and an ordinary one (2 blocks), then
// the blank-count message and a last one. The headers therefore stand at blocks 2, 6, 8, 12 and so
// on, ending with 32 and 33. Entries are added to headers without clearing it first.
bytes short_counted(
    std::vector<std::pair<std::uint32_t, std::uint16_t>>& headers) {
  // Each a message's last text block, where a short count leads the walk.
  std::vector<bytes> lands;
  // A block of text that quotes a header's first 70 bytes, then after.
  const auto quoted_line = [](std::uint32_t number, const char* date,
                              const char* time, std::string_view after) {
    header quoted;
    quoted.number = number;
    quoted.date = date;
    quoted.time = time;
    bytes b(kBlock, ' ');
    const bytes line = header_block(quoted);
    // Covers the status, number, date and time, so the block looks like a header at its start. The
    // count and conference bytes then come from after, not from the quoted header.
    std::copy_n(line.begin(), 70, b.begin());
    put(b, 70, kBlock - 70, after);
    return b;
  };
  lands.push_back(quoted_line(
      7, "01-01-24", "00:00",
      "\xE3<- so the door wrote it, and the reader showed it as such."));
  // The rest of the block blank: a blank count beside a date, and blank
  // conference bytes.
  lands.push_back(quoted_line(8, "02-02-24", "12:00", ""));
  // A text block whose bytes 116-127 are at_count.
  const auto text = [](std::string_view before, std::string_view at_count) {
    bytes b(kBlock, ' ');
    put(b, 0, 116, before);
    put(b, 116, kBlock - 116, at_count);
    return b;
  };
  lands.push_back(
      text("Set the modem to 8N1 and the speed to what the board answers at, "
           "which in my case was, at the very best, no more than",
           "  1200 baud."));
  lands.push_back(
      text("Our first board went online in the spring of 1986 and ran on a "
           "single line until the day it closed for good, which was i",
           "n 1998, sad."));
  // ':' at byte 18.
  lands.push_back(
      text("Next meeting on Fr: the 12th, at the usual place; bring your "
           "disks and your questions, and the tag lines you like best",
           " of all!"));
  bytes p = opening_block();
  // Blocks are numbered from 1 and the opening block is the first, so the first header is block 2.
  std::uint32_t block = 2;
  const auto add = [&](const bytes& m, std::uint16_t conf) {
    // Recorded before block moves on, so that it names the message's own header.
    headers.emplace_back(block, conf);
    append(p, m);
    block += static_cast<std::uint32_t>(m.size() / kBlock);
  };
  for (std::size_t i = 0; i < lands.size(); ++i) {
    header h;
    h.conf = static_cast<std::uint16_t>(i % 2 == 0 ? 1 : 20);
    h.number = static_cast<std::uint32_t>(10 + i);
    // Two copies of kLorem are 238 bytes, so the message has a header and two text blocks before
    // the extra one is appended.
    bytes m = message(h, std::string(kLorem) + std::string(kLorem));
    append(m, lands[i]);
    // The count leaves the last block out.
    put(m, 116, 6, std::to_string(m.size() / kBlock - 1));
    add(m, h.conf);
    // A correctly counted message follows, so there is a real header to find again after the
    // misleading block.
    header next;
    next.conf = 3;
    add(message(next, kLorem), next.conf);
  }
  header empty;
  empty.conf = 20;
  bytes m = header_block(empty);
  // Blanks the count that header_block wrote; the message is still one block long, and add
  // measures the bytes, not the field.
  put(m, 116, 6, "");
  add(m, empty.conf);
  header last;
  last.conf = 1;
  add(message(last, kLorem), last.conf);
  return p;
}

bytes random_messages(std::size_t count, unsigned confs, unsigned seed) {
  // UINT64_MAX lifts the size limit, so the loop ends on the count alone.
  return generate(UINT64_MAX, count, confs, seed);
}

bytes spread_messages(std::size_t count, unsigned confs, unsigned seed) {
  std::mt19937 rng(seed);
  bytes p = opening_block();
  for (std::size_t i = 0; i < count; ++i) {
    header h;
    h.number = static_cast<std::uint32_t>(i + 1);
    // The conference is dealt out in turn, not drawn, so count must be at least confs for each one
    // to get a message. confs must not be 0.
    h.conf = static_cast<std::uint16_t>(i % confs);
    h.blocks = static_cast<std::uint32_t>(1 + rng() % 20);
    append_random_message(p, h, rng);
  }
  return p;
}

bytes one_block_messages(std::size_t count, unsigned confs) {
  // The seed has no effect on the result: the generator only picks where text starts, and these
  // messages have none.
  std::mt19937 rng(1);
  bytes p = opening_block();
  for (std::size_t i = 0; i < count; ++i) {
    header h;
    h.number = static_cast<std::uint32_t>(i + 1);
    h.conf = static_cast<std::uint16_t>(i % confs);
    h.blocks = 1;
    append_random_message(p, h, rng);
  }
  return p;
}

bytes control_dat(
    std::string_view user,
    const std::vector<std::pair<std::uint16_t, std::string>>& conferences) {
  std::string text =
      "MKPACKET BBS\r\nAnytown\r\n555-0100\r\nSysop\r\n"
      "0,MKPACKET\r\n12-22-2026,23:30:00\r\n";
  text += std::string(user) + "\r\n\r\n0\r\n0\r\n";
  // The highest index, not the number of conferences: four are written as 3. The test keeps an
  // empty list from wrapping below zero.
  text +=
      std::to_string(conferences.empty() ? 0 : conferences.size() - 1) + "\r\n";
  for (const auto& [number, name] : conferences) {
    text += std::to_string(number) + "\r\n" + name + "\r\n";
  }
  text += "HELLO\r\nNEWS\r\nGOODBYE\r\n";
  return bytes(text.begin(), text.end());
}

// Steps through the messages by their header counts, so it relies on those being right; a short
// count would make it write into a text block. The first message is always addressed, then the one
// nth later, and nth must not be 0.
std::size_t address_every(bytes& packet, std::size_t nth,
                          std::string_view whom) {
  std::size_t addressed = 0;
  std::size_t i = 0;
  // Requires a whole block at this position, so a cut-off tail is neither read nor written.
  for (std::size_t at = kBlock; at + kBlock <= packet.size(); ++i) {
    if (i % nth == 0) {
      put(packet, at + 21, 25, whom);
      ++addressed;
    }
    std::size_t blocks = 0;
    for (std::size_t k = 116; k <= 121; ++k) {
      const std::uint8_t ch = packet[at + k];
      // Bytes other than digits are skipped and do not end the number, so blanks before, between
      // or after the digits do no harm.
      blocks = ch >= '0' && ch <= '9' ? blocks * 10 + (ch - '0') : blocks;
    }
    // A zero or blank count still moves on by one block, without which the loop would not end.
    at += (blocks == 0 ? 1 : blocks) * kBlock;
  }
  return addressed;
}

bytes sample_control() {
  return control_dat("Ann Smith", {{0, "Main Board"},
                                   {7, "Modems"},
                                   {42, "Tag Lines"},
                                   {1001, "FidoNet Echo"}});
}

bytes sample_toreader() {
  const std::string text = "ALIAS Night Owl\r\n";
  return bytes(text.begin(), text.end());
}

bytes fuzz_input(
    const bytes& messages, const bytes& control, bool fresh,
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& there) {
  bytes in;
  // Bit 0 says a control file follows, bit 1 asks for the rebuild and bit 2 says a list of index
  // files follows. A control file with a rebuild and no list gives 3.
  in.push_back(static_cast<std::uint8_t>(
      (control.empty() ? 0 : 1) | (fresh ? 2 : 0) | (there.empty() ? 0 : 4)));
  if (!control.empty()) {
    // Two bytes, low one first: 300 bytes of control are written as 2C 01. control must stay below
    // 65,536 bytes for its length to fit.
    in.push_back(static_cast<std::uint8_t>(control.size() & 0xFF));
    in.push_back(static_cast<std::uint8_t>(control.size() >> 8));
    append(in, control);
  }
  if (!there.empty()) {
    // The number of pairs has one byte, so there can hold at most 255 of them.
    in.push_back(static_cast<std::uint8_t>(there.size()));
    for (const auto& [kind, conf] : there) {
      in.push_back(kind);
      in.push_back(conf);
    }
  }
  // Has no length of its own and runs to the end of the input, so it must come last.
  append(in, messages);
  return in;
}

std::vector<std::pair<std::string, bytes>> seeds() {
  // Makes the header block only. The caller adds the text blocks, or leaves them out where the
  // count is meant to disagree with the data.
  auto h = [](std::uint16_t conf, std::uint32_t blocks) {
    header fields;
    fields.conf = conf;
    fields.blocks = blocks;
    return header_block(fields);
  };
  const bytes text(kBlock, ' ');
  std::vector<std::pair<std::string, bytes>> s;
  auto add = [&](std::string name, std::initializer_list<bytes> parts) {
    bytes p;
    for (const bytes& b : parts) {
      append(p, b);
    }
    s.emplace_back(std::move(name), fuzz_input(p));
  };
  bytes no_colon = h(1, 2);
  no_colon[18] = '.';
  bytes blank_high = h(5, 1);
  // A blank is 0x20, so with the low byte 5 the two bytes read together as 0x2005, which is 8197.
  blank_high[124] = ' ';
  bytes fragment = h(3, 1);
  // Ends the packet 60 bytes into a header, before the count and conference fields.
  fragment.resize(60);
  bytes split_count = h(4, 1);
  // The literal is in two pieces because the 2 would otherwise be read as part of the hex escape.
  std::copy_n(
      "1 \xE3"
      "2",
      4, split_count.begin() + 116);  // reads as 12

  s.emplace_back("sample", fuzz_input(sample()));
  add("empty", {});
  add("opening-only", {opening_block()});
  add("road",
      {opening_block(), h(0, 2), text, h(7, 3), text, text, h(0, 2), text});
  add("count-zero", {opening_block(), h(2, 0), h(2, 1), h(3, 2), text});
  add("no-colon", {opening_block(), no_colon, text, h(1, 1)});
  // The count field keeps six digits, so this is stored as 999999, still far beyond the end of the
  // packet.
  add("count-past-end", {opening_block(), h(1, 9999999), h(2, 1)});
  add("fragment", {opening_block(), h(3, 1), fragment});
  add("wide-conferences",
      {opening_block(), h(1001, 1), blank_high, h(65535, 1), h(256, 1)});
  add("ballots", {opening_block(), h(3, 1), ballot(3), ballot(9, 3), h(9, 2),
                  text, ballot(4)});
  // Eleven text blocks follow, which with the header make up the 12 that the split count reads as.
  add("split-count", {opening_block(), split_count, text, text, text, text,
                      text, text, text, text, text, text, text, h(4, 1)});
  // Headers whose time was never written, beside blocks that only look so.
  header no_time;
  no_time.time = "";
  no_time.blocks = 2;
  header no_date = no_time;
  // Built by length because a literal would stop at the first zero byte. The zeros fill the whole
  // field, so put adds no blanks.
  no_date.date = std::string(8, '\0');
  no_date.time = std::string(5, '\0');
  header text_like = no_time;
  // Exactly the eight bytes of the date field, over a time left blank by the copy from no_time.
  text_like.date = "Hi there";
  add("no-time",
      {opening_block(), header_block(no_time), text, header_block(no_date),
       text, header_block(text_like), text, h(2, 1)});
  // With a control file: a personal index, and blank high bytes that are an
  // old door's (5) or conference 8197's.
  header to_me;
  // In lower case, while the control files below spell the name in other ways, so a match has to
  // ignore case.
  to_me.to = "ann smith";
  to_me.conf = 7;
  bytes old_door = h(5, 1);
  old_door[124] = ' ';
  // Byte for byte the same block as old_door. Only the conferences listed in the control file tell
  // them apart: one seed below lists 5 without 8197, the other lists both.
  bytes high = h(0x2005, 1);
  bytes messages = opening_block();
  for (const bytes& b :
       {header_block(to_me), old_door, h(7, 1), high, header_block(to_me)}) {
    append(messages, b);
  }
  // Index files already there: empty, with records, torn, leftovers, in
  // several spellings and the personal index, for a plain run and a
  // rebuild. Kinds: bits 0-1 empty, records, torn, leftover; bits 2-3 the
  // spelling (007.NDX, 7.ndx, 0007.Ndx, personal); bit 4 personal.ndx.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> there = {
      {0x00, 7}, {0x05, 7}, {0x01, 0}, {0x02, 42}, {0x0C, 0}, {0x03, 9}};
  // Mail for conferences 7 (twice), 0 and 42. There is none for 9, though the list above has an
  // index file for it.
  bytes over = opening_block();
  for (const bytes& b : {h(7, 1), h(0, 1), h(42, 1), h(7, 1)}) {
    append(over, b);
  }
  // This seed and the next differ only in the rebuild flag, as do the two for conference zero.
  s.emplace_back("plain-over-old", fuzz_input(over, {}, false, there));
  s.emplace_back("fresh-over-old", fuzz_input(over, {}, true, there));
  // Names that read as conference 0 but are not 000.NDX, which readers
  // take alone: 0000.Ndx and 0.ndx, empty, beside a packet with conference
  // 0's mail.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> zero = {
      {0x08, 0}, {0x04, 0}};
  s.emplace_back("plain-conference-zero", fuzz_input(over, {}, false, zero));
  s.emplace_back("fresh-conference-zero", fuzz_input(over, {}, true, zero));
  s.emplace_back(
      "control",
      fuzz_input(
          messages,
          control_dat("Ann Smith", {{0, "Main"}, {5, "Old"}, {7, "Local"}})));
  s.emplace_back(
      "control-listing-word",
      fuzz_input(messages,
                 control_dat("ANN SMITH", {{5, "Old"}, {8197, "Net"}})));
  return s;
}

}  // namespace packet
