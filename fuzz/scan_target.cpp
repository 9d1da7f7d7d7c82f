// Fuzz target over the whole scan: the input becomes MESSAGES.DAT, and
// perhaps CONTROL.DAT, in a scratch directory, build_ndx runs, and what it
// left is checked against a re-walk of the headers written here,
// independently of the tool's own code. Any violation aborts.
//
// The input's first byte says how it is split: if its bit 0 is set, the next
// two bytes (little-endian) are the length of CONTROL.DAT, which follows;
// the rest is MESSAGES.DAT.
#include "scan_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vorndal.h"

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
  const std::string date(h + 8, h + 16);
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool sep = date[i] == '-' || date[i] == '/';
    const bool digit = date[i] >= '0' && date[i] <= '9';
    if (i == 2 || i == 5 ? !sep : !digit) {
      return false;
    }
  }
  return true;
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
    if (indexed_header(h, count) && h[0] != 'V') {
      char name[16];
      std::snprintf(name, sizeof name, "%03u.NDX", conference_at(data, n, c));
      expected[name].push_back(n);
      if (to_user(data, n, c)) {
        expected["PERSONAL.NDX"].push_back(n);
      }
    }
    n += count == 0 ? 1 : count;
  }
  return expected;
}

std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void check_index_files(const std::uint8_t* data, std::size_t size,
                       const control& c, int status) {
  check(status == vorndal::kOk, "status " + std::to_string(status));
  const std::uint64_t blocks = size / kBlock;
  std::map<std::string, std::vector<std::uint64_t>> actual;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == "MESSAGES.DAT" || name == "CONTROL.DAT") {
      continue;
    }
    const bool personal = name == "PERSONAL.NDX";
    const auto bytes = slurp(entry.path());
    check(bytes.size() % 5 == 0, name + ": length not a multiple of 5");
    const unsigned named =
        personal ? 0 : static_cast<unsigned>(std::stoul(name));
    std::vector<std::uint64_t>& records = actual[name];
    for (std::size_t at = 0; at < bytes.size(); at += 5) {
      const std::uint64_t n = decode_mbf(&bytes[at]);
      const std::string where = name + " record " + std::to_string(at / 5);
      check(n >= 2 && n <= blocks, where + ": block out of range");
      const std::uint8_t* h = data + (n - 1) * kBlock;
      check(indexed_header(h, count_at(h)), where + ": no header");
      check(data[(n - 1) * kBlock] != 'V', where + ": a ballot");
      check(bytes[at + 4] == (conference_at(data, n, c) & 0xFF),
            where + ": conference byte");
      check(personal || named == conference_at(data, n, c),
            where + ": file name");
      check(records.empty() || records.back() < n, where + ": not increasing");
      records.push_back(n);
    }
  }
  check(actual == predict(data, size, c),
        "records differ from the header walk");
}

// Makes a scratch directory the current one, removed when the process ends,
// and sends the tool's console output nowhere; once per process.
fs::path scratch;

void remove_scratch() {
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

void enter_scratch_dir() {
  if (!scratch.empty()) {
    return;
  }
  std::string tmpl =
      (fs::temp_directory_path() / "vorndal-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0 ||
      std::freopen("/dev/null", "w", stdout) == nullptr) {
    violated("cannot set up a scratch directory");
  }
  scratch = tmpl;
  std::atexit(remove_scratch);
}

void write(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data),
          static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  enter_scratch_dir();
  for (const auto& entry : fs::directory_iterator(".")) {
    fs::remove_all(entry.path());
  }
  control c;
  if (size > 0 && (data[0] & 1) != 0 && size >= 3) {
    const std::size_t length =
        std::min<std::size_t>(data[1] | std::size_t{data[2]} << 8, size - 3);
    write("CONTROL.DAT", data + 3, length);
    c = read_control(data + 3, length);
    data += 3 + length;
    size -= 3 + length;
  } else if (size > 0) {
    ++data;
    --size;
  }
  write("MESSAGES.DAT", data, size);
  const int status = vorndal::build_ndx();
  check_index_files(data, size, c, status);
  return 0;
}
