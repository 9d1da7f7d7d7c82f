// Fuzz target over the whole run: the input becomes MESSAGES.DAT, perhaps
// CONTROL.DAT, and index files already there, in a scratch directory;
// build_ndx runs, plain or --fresh, and what it left is checked against a
// re-walk of the headers written here, independently of the tool's own
// code. Any violation aborts.
//
// The input's first byte says how it is split and run: if its bit 0 is set,
// the next two bytes (little-endian) are the length of CONTROL.DAT, which
// follows; if bit 2 is set, a byte n follows, then n & 7 pairs of bytes, each
// an index file there before the run (its kind, then its conference); bit 1
// asks for --fresh. The rest is MESSAGES.DAT.
#include "scan_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "scratch.h"
#include "status.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 128;

[[noreturn]] void violated(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::abort();
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    violated(what);
  }
}

// What a control file says, as this checker reads it.
struct control {
  bool present = false;
  std::string user;
  std::vector<bool> listed = std::vector<bool>(65536);
  // The list as readers read it: each number line's leading digits, or 0.
  std::vector<bool> shown = std::vector<bool>(65536);
};

std::string trim(std::string s) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (!s.empty() && blank(s.back())) {
    s.pop_back();
  }
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) {
    ++i;
  }
  return s.substr(i);
}

// A line holding a number and blanks only; above 65535 reads as 65536.
long number(const std::string& line) {
  const std::string t = trim(line);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const std::size_t digits =
      t.size() - std::min(t.find_first_not_of('0'), t.size());
  return digits > 5 ? 65536 : std::min(std::stol(t), 65536L);
}

control read_control(const std::uint8_t* data, std::size_t size) {
  control c;
  c.present = true;
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  for (std::string& l : lines) {
    l.resize(std::min<std::size_t>(l.size(), 256));
    if (!l.empty() && l.back() == '\r') {
      l.pop_back();
    }
  }
  if (lines.size() >= 7) {
    c.user = trim(lines[6]);
  }
  const long less_one = lines.size() >= 11 ? number(lines[10]) : -1;
  const std::size_t pairs =
      less_one < 0 ? 0
                   : std::min<std::size_t>(
                         static_cast<std::size_t>(less_one) + 1, 65536);
  for (std::size_t k = 0; k < pairs && 11 + 2 * k < lines.size(); ++k) {
    const long conf = number(lines[11 + 2 * k]);
    if (conf >= 0 && conf <= 65535) {
      c.listed[static_cast<std::size_t>(conf)] = true;
    }
    const std::string& l = lines[11 + 2 * k];
    std::size_t at = l.find_first_not_of(" \t");
    long read = 0;
    for (; at < l.size() && l[at] >= '0' && l[at] <= '9' && read <= 65535;
         ++at) {
      read = read * 10 + (l[at] - '0');
    }
    if (read <= 65535) {
      c.shown[static_cast<std::size_t>(read)] = true;
    }
  }
  return c;
}

// The conference of the header at block n (from 1): the word at 123, unless
// its high byte is a blank that the control file says is an old door's.
unsigned conference_at(const std::uint8_t* data, std::uint64_t n,
                       const control& c) {
  const std::uint8_t* h = data + (n - 1) * kBlock;
  const unsigned word = h[123] | unsigned{h[124]} << 8;
  if (h[124] == ' ' && c.present && !c.listed[word] && c.listed[h[123]]) {
    return h[123];
  }
  return word;
}

// True if the header at block n is to the control file's user.
bool to_user(const std::uint8_t* data, std::uint64_t n, const control& c) {
  if (!c.present || c.user.empty()) {
    return false;
  }
  const std::uint8_t* h = data + (n - 1) * kBlock;
  std::string to(reinterpret_cast<const char*>(h + 21), 25);
  while (!to.empty() && to.back() == ' ') {
    to.pop_back();
  }
  if (to.size() != c.user.size()) {
    return false;
  }
  for (std::size_t i = 0; i < to.size(); ++i) {
    const auto up = [](char ch) {
      return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    };
    if (up(to[i]) != up(c.user[i])) {
      return false;
    }
  }
  return true;
}

// Bytes 8-15 shaped nn?nn?nn, '?' a '-' or '/'.
bool dated(const std::uint8_t* h) {
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t ch = h[8 + i];
    const bool sep = ch == '-' || ch == '/';
    const bool digit = ch >= '0' && ch <= '9';
    if (i == 2 || i == 5 ? !sep : !digit) {
      return false;
    }
  }
  return true;
}

// The header test as this checker reads it: the time's colon at 18, or a time
// never written (five blanks or NULs) with a count of at least 1 and a date
// that is blank too or shaped nn?nn?nn, '?' a '-' or '/'.
bool indexed_header(const std::uint8_t* h, std::uint64_t count) {
  if (h[18] == ':') {
    return true;
  }
  const auto all = [h](int from, int to, std::uint8_t ch) {
    return std::all_of(h + from, h + to,
                       [ch](std::uint8_t b) { return b == ch; });
  };
  if (!(all(16, 21, ' ') || all(16, 21, 0)) || count == 0) {
    return false;
  }
  if (all(8, 16, ' ') || all(8, 16, 0)) {
    return true;
  }
  return dated(h);
}

// A block is a header only if bytes 116-121 hold a number (blanks and NULs
// around it only), or are blank beside a date and a conference number that
// is not two blanks (a quoted header line's); anything else is message text
// that a short count led the walk into.
bool shaped_as_header(const std::uint8_t* h) {
  std::string field(h + 116, h + 122);
  const auto blank = [](char ch) { return ch == ' ' || ch == '\0'; };
  while (!field.empty() && blank(field.back())) {
    field.pop_back();
  }
  std::size_t first = 0;
  while (first < field.size() && blank(field[first])) {
    ++first;
  }
  field.erase(0, first);
  if (field.empty()) {
    return dated(h) && !(h[123] == ' ' && h[124] == ' ');
  }
  return std::all_of(field.begin(), field.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Where the walk goes from the block at h: a header's count (1 for 0), also
// for one without a record if it has a date; one block from anything else.
std::uint64_t step_from(const std::uint8_t* h, std::uint64_t count) {
  if (shaped_as_header(h) && (indexed_header(h, count) || dated(h))) {
    return count == 0 ? 1 : count;
  }
  return 1;
}

std::uint64_t count_at(const std::uint8_t* h) {
  std::uint64_t count = 0;
  for (int i = 116; i <= 122; ++i) {
    if (h[i] >= '0' && h[i] <= '9') {
      count = count * 10 + (h[i] - '0');
    }
  }
  return count;
}

// An MBF single as a reader takes it: value 0.1mantissa x 2^(exponent - 128),
// here as a whole number, or 0 if it is not one.
std::uint64_t decode_mbf(const std::uint8_t* r) {
  const unsigned exponent = r[3];
  if (exponent <= 128 || exponent > 128 + 32 || (r[2] & 0x80) != 0) {
    return 0;
  }
  const std::uint64_t significand = 0x800000u |
                                    std::uint64_t{r[2] & 0x7Fu} << 16 |
                                    std::uint64_t{r[1]} << 8 | r[0];
  const unsigned shift = exponent - 128;  // bits of the whole part, 1 to 32
  if (shift < 24) {
    const std::uint64_t fraction_mask = (std::uint64_t{1} << (24 - shift)) - 1;
    return (significand & fraction_mask) != 0 ? 0 : significand >> (24 - shift);
  }
  return significand << (shift - 24);
}

// The records each index file should hold, by file name: one per header
// that passes the test, walking the headers by their counts.
std::map<std::string, std::vector<std::uint64_t>> predict(
    const std::uint8_t* data, std::size_t size, const control& c) {
  std::map<std::string, std::vector<std::uint64_t>> expected;
  const std::uint64_t blocks = size / kBlock;
  for (std::uint64_t n = 2; n <= blocks;) {
    const std::uint8_t* h = data + (n - 1) * kBlock;
    const std::uint64_t count = count_at(h);
    // Ballots and polls (status 'V') are no messages: no record.
    if (shaped_as_header(h) && indexed_header(h, count) && h[0] != 'V') {
      char name[16];
      std::snprintf(name, sizeof name, "%03u.NDX", conference_at(data, n, c));
      expected[name].push_back(n);
      // A letter in a conference the readers' list lacks is left out.
      if (to_user(data, n, c) && c.shown[conference_at(data, n, c)]) {
        expected["PERSONAL.NDX"].push_back(n);
      }
    }
    n += step_from(h, count);
  }
  return expected;
}

// The blocks an index file's records point at, in order.
std::vector<std::uint64_t> blocks_in(const std::vector<std::uint8_t>& content) {
  std::vector<std::uint64_t> blocks;
  for (std::size_t at = 0; at + 5 <= content.size(); at += 5) {
    blocks.push_back(decode_mbf(&content[at]));
  }
  return blocks;
}

std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

using bytes = std::vector<std::uint8_t>;

// An index file there before the run, from a kind byte and a conference
// byte. Kind bits 0-1: empty, whole records, part of one, or a stopped
// rebuild's leftover; bits 2-3: the spelling, 007.NDX, 7.ndx, 0007.Ndx, or
// the personal index (bit 4: PERSONAL.NDX or personal.ndx).
std::pair<std::string, bytes> starting_file(std::uint8_t kind,
                                            std::uint8_t conf) {
  const unsigned what = kind & 3;
  const unsigned spelling = (kind >> 2) & 3;
  char name[32];
  if (what == 3) {
    std::snprintf(name, sizeof name,
                  spelling == 3 ? "~vorndal-PERSONAL.tmp" : "~vorndal-%03u.tmp",
                  unsigned{conf});
  } else if (spelling == 3) {
    std::snprintf(name, sizeof name, "%s",
                  (kind & 0x10) != 0 ? "personal.ndx" : "PERSONAL.NDX");
  } else if (spelling == 0) {
    std::snprintf(name, sizeof name, "%03u.NDX", unsigned{conf});
  } else if (spelling == 1) {
    std::snprintf(name, sizeof name, "%u.ndx", unsigned{conf});
  } else {
    std::snprintf(name, sizeof name, "%04u.Ndx", unsigned{conf});
  }
  bytes content;
  if (what == 1) {
    for (unsigned i = 0; i <= (kind >> 5); ++i) {
      content.insert(content.end(), {0x00, 0x00, 0x00, 0x82, conf});
    }
  } else if (what == 2) {
    content = {0x00, 0x00, 0x82};
  } else if (what == 3) {
    content = {'o', 'l', 'd'};
  }
  return {name, content};
}

// What a file must hold after the run: exactly what it held (untouched),
// or records pointing at these blocks.
struct expected_file {
  bool untouched = false;
  bytes content;
  std::vector<std::uint64_t> blocks;
};

// The slot an index file name belongs to, by this checker's own reading:
// 1 to 8 digits then .NDX in any case, or PERSONAL.NDX in any case
// (65536); -1 for any other name.
long slot_of(const std::string& name) {
  std::string upper;
  for (const char ch : name) {
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  if (upper == "PERSONAL.NDX") {
    return 65536;
  }
  if (upper.size() < 5 || upper.size() > 12 ||
      upper.substr(upper.size() - 4) != ".NDX") {
    return -1;
  }
  const std::string digits = upper.substr(0, upper.size() - 4);
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const long n = std::stol(digits);
  return n <= 65535 ? n : -1;
}

// True if name can be slot's own file: any of its names, but for
// conference 0 only 000.NDX (in any case), the one name readers take for
// it; 0000.NDX and 0.NDX are other files, which a rebuild removes.
bool may_be_own(const std::string& name, long slot) {
  if (slot_of(name) != slot) {
    return false;
  }
  if (slot != 0) {
    return true;
  }
  std::string upper;
  for (const char ch : name) {
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return upper == "000.NDX";
}

// The plain run over the files there: a conference's file is the one named
// as this tool names new files if there, else the first in byte order (for
// conference 0, 000.NDX alone: see may_be_own); an
// empty one gets the records, one with records is left alone (status 8 if
// it differs from a rebuild's), one with part of a record too (status 102);
// a personal record follows only a conference record that was written. Any
// file a rebuild would change that the run leaves (a twin, a stale file, a
// personal index without every letter) gives status 8 too.
std::map<std::string, expected_file> predict_plain(
    const std::map<std::string, std::vector<std::uint64_t>>& records,
    const std::vector<std::pair<std::uint64_t, std::string>>& personal_of,
    const std::map<std::string, bytes>& there, int& status) {
  std::map<std::string, expected_file> expected;
  for (const auto& [name, content] : there) {
    // A stopped run's leftovers go before the run writes its own.
    if (!name.starts_with("~vorndal-")) {
      expected[name] = {true, content, {}};
    }
  }
  bool torn = false;
  bool left = false;
  // The file each slot uses, and whether its records went in.
  const auto file_for = [&](long slot, const std::string& canonical) {
    std::string first;  // there, in byte order
    for (const auto& [name, content] : there) {
      if (!may_be_own(name, slot)) {
        continue;
      }
      if (name == canonical) {
        return name;
      }
      if (first.empty()) {
        first = name;
      }
    }
    return first.empty() ? canonical : first;
  };
  // True if the slot's file holds these records after the run: written
  // now, or there already with just these blocks (a right file, left as it
  // is and not counted).
  const auto put = [&](const std::string& name,
                       const std::vector<std::uint64_t>& blocks) {
    const auto it = there.find(name);
    if (it == there.end() || it->second.empty()) {
      expected[name] = {false, {}, blocks};
      return true;
    }
    if (it->second.size() % 5 != 0) {
      torn = true;
      return false;
    }
    if (blocks_in(it->second) == blocks) {
      return true;
    }
    left = true;
    return false;
  };
  std::map<std::string, bool> written;
  for (const auto& [canonical, blocks] : records) {
    written[canonical] = put(file_for(slot_of(canonical), canonical), blocks);
  }
  std::vector<std::uint64_t> personal;
  std::vector<std::uint64_t> rebuilds;  // a rebuild's personal index
  for (const auto& [block, conference_file] : personal_of) {
    if (written[conference_file]) {
      personal.push_back(block);
    }
    rebuilds.push_back(block);
  }
  // A personal index that ends other than a rebuild's is named: one held
  // back, or made without the letters of files that differ.
  const std::string personal_file = file_for(65536, "PERSONAL.NDX");
  if (!personal.empty()) {
    const auto it = there.find(personal_file);
    if (it == there.end() || it->second.empty()) {
      put(personal_file, personal);
      left = left || personal != rebuilds;
    } else {
      put(personal_file, rebuilds);
    }
  } else if (!rebuilds.empty()) {
    left = true;
  }
  // Every other index file there is a twin or a stale file, which a
  // rebuild removes: named too.
  for (const auto& entry : there) {
    const std::string& name = entry.first;
    const long slot = slot_of(name);
    if (slot < 0) {
      continue;
    }
    const bool own =
        slot == 65536
            ? !rebuilds.empty() && name == personal_file
            : std::any_of(records.begin(), records.end(), [&](const auto& r) {
                return slot_of(r.first) == slot &&
                       file_for(slot, r.first) == name;
              });
    left = left || !own;
  }
  status = torn ? vorndal::kIndexDamaged : left ? vorndal::kLeftAlone : 0;
  return expected;
}

// Checks each new record: a header's block, in order, in its conference's
// file (or the personal index), with its conference byte.
void check_records(const std::uint8_t* data, std::size_t size, const control& c,
                   const std::string& name, const bytes& content,
                   const std::vector<std::uint64_t>& blocks) {
  const std::uint64_t total = size / kBlock;
  const bool personal = slot_of(name) == 65536;
  check(content.size() % 5 == 0, name + ": length not a multiple of 5");
  std::vector<std::uint64_t> got;
  for (std::size_t at = 0; at < content.size(); at += 5) {
    const std::uint64_t n = decode_mbf(&content[at]);
    const std::string where = name + " record " + std::to_string(at / 5);
    check(n >= 2 && n <= total, where + ": block out of range");
    const std::uint8_t* h = data + (n - 1) * kBlock;
    check(shaped_as_header(h) && indexed_header(h, count_at(h)),
          where + ": no header");
    check(h[0] != 'V', where + ": a ballot");
    check(content[at + 4] == (conference_at(data, n, c) & 0xFF),
          where + ": conference byte");
    check(personal || slot_of(name) == conference_at(data, n, c),
          where + ": file name");
    check(got.empty() || got.back() < n, where + ": not increasing");
    got.push_back(n);
  }
  check(got == blocks, name + ": records differ from the header walk");
}

void check_index_files(const std::uint8_t* data, std::size_t size,
                       const control& c, bool fresh,
                       const std::map<std::string, bytes>& there, int status) {
  std::map<std::string, std::vector<std::uint64_t>> records =
      predict(data, size, c);
  // Which conference file each personal record follows.
  std::vector<std::pair<std::uint64_t, std::string>> personal_of;
  if (const auto it = records.find("PERSONAL.NDX"); it != records.end()) {
    for (const std::uint64_t n : it->second) {
      char name[16];
      std::snprintf(name, sizeof name, "%03u.NDX", conference_at(data, n, c));
      personal_of.emplace_back(n, name);
    }
    records.erase(it);
  }
  std::map<std::string, expected_file> expected;
  int want = 0;
  if (fresh) {
    // Each slot's file under its own name (the canonical one if there, else
    // the first in byte order), left as it is if it holds just these blocks.
    const auto own = [&](long slot, const std::string& canonical) {
      std::string first;
      for (const auto& [name, content] : there) {
        if (may_be_own(name, slot) && (name == canonical || first.empty())) {
          first = name;
          if (name == canonical) {
            break;
          }
        }
      }
      return first.empty() ? canonical : first;
    };
    const auto rebuilt = [&](const std::string& name,
                             const std::vector<std::uint64_t>& blocks) {
      const auto it = there.find(name);
      if (it != there.end() && it->second.size() % 5 == 0 &&
          !it->second.empty() && blocks_in(it->second) == blocks) {
        expected[name] = {true, it->second, {}};
      } else {
        expected[name] = {false, {}, blocks};
      }
    };
    for (const auto& [name, blocks] : records) {
      rebuilt(own(slot_of(name), name), blocks);
    }
    if (!personal_of.empty()) {
      std::vector<std::uint64_t> blocks;
      for (const auto& [n, conference] : personal_of) {
        blocks.push_back(n);
      }
      rebuilt(own(65536, "PERSONAL.NDX"), blocks);
    }
  } else {
    expected = predict_plain(records, personal_of, there, want);
  }
  check(status == want,
        "status " + std::to_string(status) + ", not " + std::to_string(want));
  std::map<std::string, bytes> left;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != "MESSAGES.DAT" && name != "CONTROL.DAT") {
      left[name] = slurp(entry.path());
    }
  }
  for (const auto& [name, content] : left) {
    const auto it = expected.find(name);
    check(it != expected.end(), name + ": a file the run should not leave");
    if (it->second.untouched) {
      check(content == it->second.content, name + ": changed");
    } else {
      check_records(data, size, c, name, content, it->second.blocks);
    }
  }
  for (const auto& [name, file] : expected) {
    check(left.contains(name), name + ": missing");
  }
}

void write(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data),
          static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::enter_scratch_dir("vorndal-fuzz");
  fuzz::clear_scratch_dir();
  control c;
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  if ((flags & 1) != 0 && size >= 2) {
    const std::size_t length =
        std::min<std::size_t>(data[0] | std::size_t{data[1]} << 8, size - 2);
    write("CONTROL.DAT", data + 2, length);
    c = read_control(data + 2, length);
    data += 2 + length;
    size -= 2 + length;
  }
  std::map<std::string, bytes> there;
  if ((flags & 4) != 0 && size >= 1) {
    const std::size_t n = std::min<std::size_t>(data[0] & 7, (size - 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      auto [name, content] = starting_file(data[1 + 2 * i], data[2 + 2 * i]);
      there[name] = content;
    }
    data += 1 + 2 * n;
    size -= 1 + 2 * n;
  }
  for (const auto& [name, content] : there) {
    write(name.c_str(), content.data(), content.size());
  }
  write("MESSAGES.DAT", data, size);
  const bool fresh = (flags & 2) != 0;
  bool changed = false;
  const int status = vorndal::run_on_directory(
      "",
      fresh ? vorndal::command::action::fresh : vorndal::command::action::plain,
      changed);
  check_index_files(data, size, c, fresh, there, status);
  return 0;
}
