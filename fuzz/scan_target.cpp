// Fuzz target over the whole scan: the input becomes MESSAGES.DAT in a
// scratch directory, build_ndx runs, and what it left is checked against a
// re-walk of the headers written here, independently of the tool's own code.
// Any violation aborts.
#include <stdlib.h>
#include <unistd.h>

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

// The conference of the header at block n (from 1): the word at 123, with a
// blank high byte read as 0.
unsigned conference_at(const std::uint8_t* data, std::uint64_t n) {
  const std::uint8_t* h = data + (n - 1) * kBlock;
  return h[123] | (h[124] == ' ' ? 0u : unsigned{h[124]} << 8);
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
    const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::vector<std::uint64_t>> expected;
  const std::uint64_t blocks = size / kBlock;
  for (std::uint64_t n = 2; n <= blocks;) {
    const std::uint8_t* h = data + (n - 1) * kBlock;
    std::uint64_t count = 0;
    for (int i = 116; i <= 122; ++i) {
      if (h[i] >= '0' && h[i] <= '9') {
        count = count * 10 + (h[i] - '0');
      }
    }
    // Ballots and polls (status 'V') are no messages: no record.
    if (h[18] == ':' && h[0] != 'V') {
      char name[16];
      std::snprintf(name, sizeof name, "%03u.NDX", conference_at(data, n));
      expected[name].push_back(n);
    }
    n += count == 0 ? 1 : count;
  }
  return expected;
}

std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void check_index_files(const std::uint8_t* data, std::size_t size, int status) {
  check(status == vorndal::kOk, "status " + std::to_string(status));
  const std::uint64_t blocks = size / kBlock;
  std::map<std::string, std::vector<std::uint64_t>> actual;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == "MESSAGES.DAT") {
      continue;
    }
    const auto bytes = slurp(entry.path());
    check(bytes.size() % 5 == 0, name + ": length not a multiple of 5");
    const unsigned named = static_cast<unsigned>(std::stoul(name));
    std::vector<std::uint64_t>& records = actual[name];
    for (std::size_t at = 0; at < bytes.size(); at += 5) {
      const std::uint64_t n = decode_mbf(&bytes[at]);
      const std::string where = name + " record " + std::to_string(at / 5);
      check(n >= 2 && n <= blocks, where + ": block out of range");
      check(data[(n - 1) * kBlock + 18] == ':', where + ": no ':' at 18");
      check(data[(n - 1) * kBlock] != 'V', where + ": a ballot");
      check(bytes[at + 4] == (conference_at(data, n) & 0xFF),
            where + ": conference byte");
      check(named == conference_at(data, n), where + ": file name");
      check(records.empty() || records.back() < n, where + ": not increasing");
      records.push_back(n);
    }
  }
  check(actual == predict(data, size), "records differ from the header walk");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  enter_scratch_dir();
  for (const auto& entry : fs::directory_iterator(".")) {
    fs::remove_all(entry.path());
  }
  {
    std::ofstream f("MESSAGES.DAT", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(size));
  }
  const int status = vorndal::build_ndx();
  check_index_files(data, size, status);
  return 0;
}
