// mkpacket: writes QWK message files.
//   mkpacket sample DIR                       the bundled sample packet:
//                                             MESSAGES.DAT, CONTROL.DAT and
//                                             TOREADER.EXT
//   mkpacket random FILE MIB CONFS [SEED]     a realistic packet of MIB MiB
//   mkpacket mail FILE MIB CONFS [SEED]       the same, its text like mail's
//   mkpacket spread FILE COUNT CONFS [SEED]   COUNT messages, round the
//                                             conferences 0 to CONFS - 1
//   mkpacket oneblock FILE COUNT CONFS        COUNT one-block messages
//   mkpacket seeds DIR                        the fuzzer's seed corpus
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packet.h"

namespace {

// Gives 2, which main returns as the exit status, so wrong arguments can be told from a failed
// write, which gives 1.
int usage() {
  std::puts(
      "usage: mkpacket sample DIR\n"
      "       mkpacket random FILE MIB CONFS [SEED]\n"
      "       mkpacket mail FILE MIB CONFS [SEED]\n"
      "       mkpacket spread FILE COUNT CONFS [SEED]\n"
      "       mkpacket oneblock FILE COUNT CONFS\n"
      "       mkpacket seeds DIR");
  return 2;
}

// Gives 0 once all of b is written, else 1 after a line on standard output. An existing file is
// emptied by the open, and a failed write leaves the partial file in place.
int write_file(const char* name, const packet::bytes& b) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) {
    std::printf("%s cannot be opened!\n", name);
    return 1;
  }
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose stands first in the test so that the file is closed even after a short write. It also
  // flushes what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(f) != 0 || !ok) {
    std::printf("Error writing %s!\n", name);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "sample") {
    const std::string dir = argv[2];
    // All three contents are built before the first file is opened. The names start with a slash
    // because they are joined straight to dir, which must exist: fopen makes no directories.
    const std::pair<const char*, packet::bytes> files[] = {
        {"/MESSAGES.DAT", packet::sample()},
        {"/CONTROL.DAT", packet::sample_control()},
        {"/TOREADER.EXT", packet::sample_toreader()}};
    for (const auto& [name, content] : files) {
      if (write_file((dir + name).c_str(), content) != 0) {
        return 1;
      }
    }
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "seeds") {
    for (const auto& [name, content] : packet::seeds()) {
      const std::string path = std::string(argv[2]) + "/" + name;
      if (write_file(path.c_str(), content) != 0) {
        return 1;
      }
    }
    return 0;
  }
  if ((argc == 5 || argc == 6) && (std::string_view(argv[1]) == "random" ||
                                   std::string_view(argv[1]) == "mail")) {
    // strtoull gives 0 for text that does not start with a number, so the zero test below catches
    // that as well as a plain 0.
    const auto mib = std::strtoull(argv[3], nullptr, 10);
    const auto confs = std::strtoul(argv[4], nullptr, 10);
    const auto seed = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 1;
    if (mib == 0 || confs == 0) {
      return usage();
    }
    const auto make = std::string_view(argv[1]) == "mail"
                          ? packet::mail_packet
                          : packet::random_packet;
    // The shift turns MiB into bytes: 3 becomes 3145728.
    return write_file(argv[2], make(mib << 20, static_cast<unsigned>(confs),
                                    static_cast<unsigned>(seed)));
  }
  if ((argc == 5 || argc == 6) && std::string_view(argv[1]) == "spread") {
    const auto count = std::strtoull(argv[3], nullptr, 10);
    const auto confs = std::strtoul(argv[4], nullptr, 10);
    const auto seed = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 1;
    // Conferences run from 0 to confs - 1 and a header holds 16 bits of the number, so 65536
    // conferences, the last 65535, are the most that fit.
    if (count == 0 || confs == 0 || confs > 65536) {
      return usage();
    }
    return write_file(
        argv[2], packet::spread_messages(count, static_cast<unsigned>(confs),
                                         static_cast<unsigned>(seed)));
  }
  if (argc == 5 && std::string_view(argv[1]) == "oneblock") {
    const auto count = std::strtoull(argv[3], nullptr, 10);
    const auto confs = std::strtoul(argv[4], nullptr, 10);
    if (count == 0 || confs == 0 || confs > 65536) {
      return usage();
    }
    return write_file(argv[2], packet::one_block_messages(
                                   count, static_cast<unsigned>(confs)));
  }
  return usage();
}
