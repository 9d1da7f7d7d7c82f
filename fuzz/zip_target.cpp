// Fuzz target over a packet zip's run: the input becomes P.QWK in a scratch
// directory, and the tool runs on it, plain, --fresh or --check. What it
// leaves is read back with the tests' own zip reader, not the tool's:
// - nothing but P.QWK is left in the directory, and it is a regular file;
// - a run that fails, or --check, leaves the packet byte for byte as it was;
// - a new packet is a zip whose every entry but the index is copied raw from
//   the old one (its name and stored bytes are there), each index entry
//   whole records with its CRC, and --check then finds the index right;
// - after a run that ended well, a second run changes nothing.
// Any violation aborts.
//
// The input's first byte: bits 0-1 the mode (plain, --fresh, --check,
// plain); with bit 2 clear the rest is the zip as it is, with bit 2 set it
// is a list of entries zipped here (bit 3: each CRC and size in a data
// descriptor, as a writer to a pipe does), so that the fuzzer reaches
// the packet's contents past the zip's CRCs. An entry: a name length byte,
// the name, a content length (two bytes, little-endian), the content, and
// a byte whose bit 0 asks for the entry stored rather than deflated.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "ndx_names.h"
#include "scan_target.h"
#include "scratch.h"
#include "status.h"
#include "zips.h"

namespace {

namespace fs = std::filesystem;
using e2e::bytes;

[[noreturn]] void violated(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::abort();
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    violated(what);
  }
}

bytes slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void write(const char* name, const bytes& data) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()),
          static_cast<std::streamsize>(data.size()));
}

bool index_name(const std::string& name) {
  std::string upper;
  for (const char ch : name) {
    upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  }
  return upper.size() >= 4 && upper.ends_with(".NDX");
}

bool contains(const bytes& haystack, const bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(),
                     needle.end()) != haystack.end();
}

// The zip that a list of entries describes; see the top of this file.
bytes zipped(const std::uint8_t* data, std::size_t size, bool descriptors) {
  std::vector<e2e::raw_spec> entries;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t name_length =
        std::min<std::size_t>(data[at], size - at - 1);
    std::string name(data + at + 1, data + at + 1 + name_length);
    at += 1 + name_length;
    std::size_t length = 0;
    if (at + 2 <= size) {
      length = std::min<std::size_t>(data[at] | std::size_t{data[at + 1]} << 8,
                                     size - at - 2);
      at += 2;
    }
    bytes content(data + at, data + at + length);
    at += length;
    const bool stored = at < size && (data[at] & 1) != 0;
    at += at < size ? 1 : 0;
    entries.push_back(e2e::spec_of({name, content, stored}));
    entries.back().descriptor = descriptors;
  }
  return e2e::build_zip(entries);
}

int run(vorndal::command::action what) {
  vorndal::command c;
  c.what = what;
  static const std::string packet = "P.QWK";
  c.paths = {packet};
  return vorndal::run_command(c);
}

void check_only_the_packet(const char* after) {
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    check(name == "P.QWK", std::string(after) + ": left " + name);
  }
  struct stat st {};
  check(lstat("P.QWK", &st) == 0 && S_ISREG(st.st_mode),
        std::string(after) + ": P.QWK is gone or not a regular file");
}

// A new packet, read by the tests' reader: kept entries copied raw from the
// old packet, index entries whole records.
void check_new_packet(const bytes& old_zip, const bytes& new_zip) {
  std::vector<e2e::raw_entry> entries;
  try {
    entries = e2e::raw_entries(new_zip);
  } catch (const std::exception& e) {
    violated(std::string("the new packet cannot be read: ") + e.what());
  }
  for (const e2e::raw_entry& e : entries) {
    if (!index_name(e.name)) {
      check(contains(old_zip, bytes(e.name.begin(), e.name.end())),
            e.name + ": a name the old packet does not hold");
      check(contains(old_zip, e.data),
            e.name + ": bytes the old packet does not hold");
      continue;
    }
    check(e.method == 0 || e.method == 8, e.name + ": method");
    const bytes content = e2e::inflated(e);
    check(content.size() == e.size, e.name + ": size");
    check(content.size() % 5 == 0, e.name + ": part of a record");
    check(crc32(0, content.data(), static_cast<uInt>(content.size())) == e.crc,
          e.name + ": CRC");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using action = vorndal::command::action;
  fuzz::enter_scratch_dir("vorndal-zipfuzz");
  fuzz::clear_scratch_dir();
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  const bytes old_zip = (flags & 4) != 0 ? zipped(data, size, (flags & 8) != 0)
                                         : bytes(data, data + size);
  write("P.QWK", old_zip);
  static constexpr action modes[] = {action::plain, action::fresh,
                                     action::check, action::plain};
  const action what = modes[flags & 3];
  const int status = run(what);
  check_only_the_packet("the run");
  const bytes new_zip = slurp("P.QWK");
  // Indexed, perhaps without an unreadable control file: a run that ended so
  // may have replaced the packet; nothing else may have.
  const bool indexed =
      status == vorndal::kOk || status == vorndal::kControlUnreadable;
  if (new_zip != old_zip) {
    check(what != action::check, "--check changed the packet");
    check(indexed,
          "status " + std::to_string(status) + " with the packet replaced");
    check_new_packet(old_zip, new_zip);
  }
  if (what == action::check || !indexed) {
    return 0;
  }
  const int checked = run(action::check);
  check(checked == status, "--check after the run gave status " +
                               std::to_string(checked) + ", not " +
                               std::to_string(status));
  check_only_the_packet("--check");
  check(slurp("P.QWK") == new_zip, "--check changed the packet");
  const int again = run(action::plain);
  check(again == status, "a second run gave status " + std::to_string(again));
  check_only_the_packet("a second run");
  check(slurp("P.QWK") == new_zip, "a second run changed the packet");
  return 0;
}
