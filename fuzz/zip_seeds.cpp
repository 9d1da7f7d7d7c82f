// Writes the zip fuzz target's seed corpus into the directory named: the
// sample packet zipped as the tests zip packets, stored, deflated, streamed,
// with two entries of one name, padding, a stub, an MS-DOS name, and as the
// target's list of entries.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "packet.h"
#include "zips.h"

namespace {

using e2e::bytes;

// The input is the flags byte followed by the bytes of rest unchanged.
bytes with_flags(std::uint8_t flags, const bytes& rest) {
  bytes input{flags};
  input.insert(input.end(), rest.begin(), rest.end());
  return input;
}

// The target's list of entries: name length, name, content length (two
// bytes), content, and the stored bit.
bytes listed(std::uint8_t flags, const std::vector<e2e::zip_entry>& entries) {
  bytes input{flags};
  for (const e2e::zip_entry& e : entries) {
    input.push_back(static_cast<std::uint8_t>(e.name.size()));
    input.insert(input.end(), e.name.begin(), e.name.end());
    // Low byte first: 300 bytes of content give 0x2C, 0x01. Two bytes reach 65535 and the name's
    // single length byte 255, so entries must stay within those sizes.
    input.push_back(static_cast<std::uint8_t>(e.content.size() & 0xFF));
    input.push_back(static_cast<std::uint8_t>(e.content.size() >> 8));
    input.insert(input.end(), e.content.begin(), e.content.end());
    input.push_back(e.stored ? 1 : 0);
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::puts("usage: zip_seeds DIR");
    return 2;
  }
  const bytes messages = packet::sample();
  const bytes control = packet::sample_control();
  // One whole 5-byte index record and two bytes of another, so the length, 7, is no multiple of 5.
  // Exponent 0x82 (130) leaves two whole bits of the significand 0x800000, which gives block 2;
  // the fifth byte is conference 0.
  const bytes old_index = {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00};
  const std::vector<e2e::zip_entry> deflated = {{"MESSAGES.DAT", messages},
                                                {"CONTROL.DAT", control}};
  const std::vector<e2e::zip_entry> stored = {{"MESSAGES.DAT", messages, true},
                                              {"CONTROL.DAT", control, true},
                                              {"000.NDX", old_index, true}};
  const bytes other = packet::one_block_messages(3, 2);
  std::vector<e2e::raw_spec> dos;
  // Starts from both deflated entries; only the first is altered below, so CONTROL.DAT keeps its
  // plain name.
  for (const e2e::zip_entry& e : deflated) {
    dos.push_back(e2e::spec_of(e));
  }
  dos[0].name = "SPOOL\\MESSAGES.DAT";
  dos[0].made_by = 0x0014;  // MS-DOS
  // Each pair is a file name and that file's bytes. The two listed seeds hold entries instead of
  // an archive, and they alone carry flag 4.
  std::vector<std::pair<std::string, bytes>> seeds = {
      {"deflated", with_flags(0, e2e::make_zip(deflated))},
      {"stored", with_flags(0, e2e::make_zip(stored))},
      {"fresh-streamed", with_flags(1, e2e::streamed(e2e::make_zip(stored)))},
      {"check", with_flags(2, e2e::make_zip(deflated, "a comment"))},
      {"twice", with_flags(0, e2e::make_zip({{"MESSAGES.DAT", other},
                                             {"messages.dat", messages}}))},
      {"padded", with_flags(0, e2e::build_zip({e2e::spec_of(deflated[0])},
                                              {.trailing = bytes(300, 0x1A)}))},
      {"stub", with_flags(0, e2e::build_zip({e2e::spec_of(deflated[0])},
                                            {.stub = bytes(64, 'M')}))},
      {"ms-dos", with_flags(0, e2e::build_zip(dos))},
      {"listed", listed(4, stored)},
      {"listed-fresh-descriptors", listed(4 | 8 | 1, deflated)},
  };
  for (const auto& [name, content] : seeds) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok =
        f != nullptr &&
        std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose runs whenever the file was opened, even after a short write, and its own failure
    // counts too, since buffered bytes may be written only then. The first failure ends the run
    // and leaves the earlier seeds in place.
    if (f == nullptr || std::fclose(f) != 0 || !ok) {
      std::printf("%s cannot be written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
