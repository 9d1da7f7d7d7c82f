// The message file scan: walks MESSAGES.DAT header by header and hands each
// indexed message to the index writer.
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "console.h"
#include "vorndal.h"

namespace vorndal {
namespace {

// The message file is read from disk in chunks this large; the scan still
// takes it 128 bytes at a time.
constexpr std::size_t kReadChunk = 64 * 1024;

enum class block_read { whole, end, failed };

// Reads the next block into data. A trailing fragment shorter than a block
// counts as the end: it is not a header, and the rest of data is stale.
block_read read_block(std::FILE* fd,
                      std::array<std::uint8_t, kBlockSize>& data) {
  if (std::fread(data.data(), 1, data.size(), fd) == data.size()) {
    return block_read::whole;
  }
  return std::ferror(fd) ? block_read::failed : block_read::end;
}

int report_read_failure(const char* name) {
  say("\a\a%s cannot be read!\n", name);
  return kReadFailed;
}

// Opens the message file, which may be a link: reading through one harms
// nothing. Unix unpackers often leave the name in lower case, so any case
// will do; name is set to the one that opened. If the directory cannot be
// listed, the all-lower-case name is tried, and status says so.
std::FILE* open_message_file(dir_listing& listing, std::string& name,
                             int& status) {
  if (std::FILE* fd = std::fopen(name.c_str(), "rb")) {
    return fd;
  }
  status = listing.read_once();
  const std::optional<std::string> other =
      listing.usable() ? listing.message_file() : "messages.dat";
  std::FILE* fd = other ? std::fopen(other->c_str(), "rb") : nullptr;
  if (fd != nullptr) {
    name = *other;
  }
  return fd;
}

}  // namespace

int scan_messages(std::FILE* fd, const char* name, ndx_files& files) {
  std::array<std::uint8_t, kBlockSize> data;
  // The opening block belongs to the packet, not to a message.
  if (read_block(fd, data) == block_read::failed) {
    return report_read_failure(name);
  }
  int status = kOk;
  for (std::uint32_t bc = 2;;) {
    const block_read header = read_block(fd, data);
    if (header == block_read::failed) {
      return first_failure(status, report_read_failure(name));
    }
    if (header == block_read::end) {
      return status;
    }
    const std::uint16_t conf = header_conference(data);
    const conf_digits dum_str = conference_digits(conf);
    const std::uint32_t nobs = get_nobs(data);
    // A ballot's count moves the scan on as any header's does.
    if (passes_header_test(data) && !is_ballot(data)) {
      // Past 2^24 an MBF single no longer holds every whole number: the
      // record would point at some other block.
      if (bc > kMaxRecordNumber) {
        say("\a\aMessage at block %lu is past block %lu, the last an index "
            "can point to!\n",
            static_cast<unsigned long>(bc),
            static_cast<unsigned long>(kMaxRecordNumber));
        return first_failure(status, kPastLastBlock);
      }
      status = first_failure(status, write_ndx(bc, dum_str, conf, files));
    }
    // Text blocks are read, not sought past: the file may be a pipe.
    for (std::uint32_t loopy = 1; loopy < nobs; ++loopy) {
      const block_read text = read_block(fd, data);
      if (text == block_read::failed) {
        return first_failure(status, report_read_failure(name));
      }
      if (text == block_read::end) {
        return status;
      }
    }
    bc = next_record_number(bc, nobs);
  }
}

int build_ndx() {
  ndx_files files;
  int status = kOk;
  std::string in_file = "MESSAGES.DAT";
  std::FILE* fd = open_message_file(files.listing(), in_file, status);
  if (fd == nullptr) {
    say("\a\a%s cannot be opened!\n", in_file.c_str());
    return first_failure(status, kNoMessageFile);
  }
  std::array<char, kReadChunk> chunk;
  std::setvbuf(fd, chunk.data(), _IOFBF, chunk.size());

  status = first_failure(status, scan_messages(fd, in_file.c_str(), files));
  say("\n");
  if (std::fclose(fd) != 0) {
    say("Error closing input file!\a\n");
    status = first_failure(status, kMessageCloseFailed);
  }
  return status;
}

}  // namespace vorndal
