// The floor for vorndal --fresh: walks the message file's headers as vorndal
// does, holds each conference's records in memory, and then writes each
// index file whole: one create, one write and one close per file, under its
// final name. With -s it then makes them durable as a rebuild does (one
// syncfs, and the directory's fsync), to show what that costs. No notice,
// no temporary name, no check. Run it in the packet's directory.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format.h"
#include "ndx_names.h"

int main(int argc, char** argv) {
  using namespace vorndal;
  const bool sync = argc > 1 && std::strcmp(argv[1], "-s") == 0;
  std::FILE* in = std::fopen("MESSAGES.DAT", "rb");
  if (in == nullptr) {
    std::puts("MESSAGES.DAT cannot be opened");
    return 2;
  }
  static std::array<char, 64 * 1024> chunk;
  std::setvbuf(in, chunk.data(), _IOFBF, chunk.size());
  std::array<std::uint8_t, kBlockSize> data;
  auto next = [&] {
    return std::fread(data.data(), 1, data.size(), in) == data.size();
  };
  std::vector<std::vector<ndx_record>> records(65536);
  next();
  for (std::uint32_t bc = 2; next();) {
    const std::uint32_t nobs = blocks_taken(data);
    if (is_header(data) && passes_header_test(data) && !is_ballot(data)) {
      const std::uint16_t conf = header_conference(data);
      records[conf].push_back(make_record(bc, conf));
    }
    bool whole = true;
    for (std::uint32_t i = 1; i < nobs && whole; ++i) {
      whole = next();
    }
    bc = next_record_number(bc, nobs);
  }
  std::fclose(in);
  int status = 0;
  for (std::size_t conf = 0; conf < records.size(); ++conf) {
    if (records[conf].empty()) {
      continue;
    }
    const auto name =
        index_name(conference_digits(static_cast<std::uint16_t>(conf)));
    const int fd = open(name.data(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const auto size = static_cast<ssize_t>(records[conf].size() * kRecordSize);
    if (fd < 0 ||
        write(fd, records[conf].data(), static_cast<std::size_t>(size)) !=
            size ||
        close(fd) != 0) {
      status = 1;
    }
  }
  if (sync) {
    const int dir = open(".", O_RDONLY | O_DIRECTORY);
    if (dir < 0 || syncfs(dir) != 0 || fsync(dir) != 0 || close(dir) != 0) {
      status = 1;
    }
  }
  return status;
}
