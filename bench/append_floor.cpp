// The floor for vorndal's index writing: walks the message file's headers
// as vorndal does and, for every header, opens its conference's index file,
// appends the 5-byte record and closes it again, creating files as it goes.
// No existence test, no notice, no check of what the file is. Run it where
// vorndal would run, in the packet's directory.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "format.h"

int main() {
  using namespace vorndal;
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
  int status = 0;
  next();
  for (std::uint32_t bc = 2; next();) {
    const std::uint32_t nobs = blocks_taken(data);
    if (is_header(data) && passes_header_test(data) && !is_ballot(data)) {
      const std::uint16_t conf = header_conference(data);
      const ndx_record record = make_record(bc, conf);
      const int fd = open(index_name(conference_digits(conf)).data(),
                          O_WRONLY | O_APPEND | O_CREAT, 0666);
      if (fd < 0 || write(fd, record.data(), record.size()) != 5 ||
          close(fd) != 0) {
        status = 1;
      }
    }
    bool whole = true;
    for (std::uint32_t i = 1; i < nobs && whole; ++i) {
      whole = next();
    }
    bc = next_record_number(bc, nobs);
  }
  std::fclose(in);
  return status;
}
