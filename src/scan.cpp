// The message file scan: walks MESSAGES.DAT header by header and hands each
// indexed message to the record sink.
#include "scan.h"

#include <array>
#include <utility>

#include "console.h"
#include "failure.h"
#include "format.h"
#include "ndx_names.h"
#include "status.h"

namespace vorndal {
namespace {

enum class block_read { whole, end, failed };

// Reads the next block into data. A trailing fragment shorter than a block
// counts as the end: it is not a header, and the rest of data is stale.
block_read read_block(source& in, std::array<std::uint8_t, kBlockSize>& data) {
  if (in.read(data.data(), data.size()) == data.size()) {
    return block_read::whole;
  }
  return in.failed() ? block_read::failed : block_read::end;
}

// Where a long scan stands, for the progress line: shown every 512 blocks
// read (64 KiB), so that the clock is asked seldom.
class progress_meter {
 public:
  progress_meter(const source& in, const char* name)
      : name_(name), total_(in.size()) {}
  void block_read() {
    if ((++blocks_ & 511U) == 0) {
      show_progress(name_, blocks_ * kBlockSize, total_, messages_);
    }
  }
  void message() { ++messages_; }

 private:
  const char* name_;
  std::uint64_t total_;
  std::uint64_t blocks_ = 0;
  std::uint64_t messages_ = 0;
};

// Tells the failure that ends the scan, or leaves it in later.
int report(scan_failure* later, failure f, const char* name,
           const std::string& reason, std::uint32_t block = 0) {
  scan_failure now{f, name, reason, block};
  if (later == nullptr) {
    return now.tell_now();
  }
  *later = std::move(now);
  return status_of(f);
}

int report_read_failure(const source& in, const char* name,
                        scan_failure* later) {
  return report(later, failure::message_file_unread, name, in.reason());
}

}  // namespace

int scan_failure::tell_now() {
  if (!f) {
    return kOk;
  }
  const failure told = *f;
  f.reset();
  return tell(told, name, reason, block);
}

int scan_messages(source& fd, const char* name, record_sink& sink,
                  const control_info& control, scan_failure* later) {
  const conference_set* listed =
      control.present ? &control.conferences : nullptr;
  std::array<std::uint8_t, kBlockSize> data;
  progress_meter meter(fd, name);
  // The opening block belongs to the packet, not to a message.
  if (read_block(fd, data) == block_read::failed) {
    return report_read_failure(fd, name, later);
  }
  int status = kOk;
  for (std::uint32_t bc = 2;;) {
    const block_read header = read_block(fd, data);
    meter.block_read();
    if (header == block_read::failed) {
      return first_failure(status, report_read_failure(fd, name, later));
    }
    if (header == block_read::end) {
      return status;
    }
    const std::uint16_t conf = header_conference(data, listed);
    // A ballot's count moves the scan on as any header's does; message
    // text that a short count led the scan into moves it one block.
    const std::uint32_t nobs = blocks_taken(data);
    if (is_header(data) && passes_header_test(data) && !is_ballot(data)) {
      // Past 2^24 an MBF single no longer holds every whole number: the
      // record would point at some other block.
      if (bc > kMaxRecordNumber) {
        return first_failure(
            status, report(later, failure::past_last_block, name,
                           "a message lies past the last block an index "
                           "record can point to",
                           bc));
      }
      const bool to_user = control.present && addressed_to_user(data, control);
      const std::string_view to = header_to(data);
      const bool to_all = same_name_any_case(to, "ALL");
      status = first_failure(status, sink.take(bc, conf, to_user, to_all, to));
      meter.message();
    }
    // Text blocks are read, not sought past: the file may be a pipe.
    for (std::uint32_t loopy = 1; loopy < nobs; ++loopy) {
      const block_read text = read_block(fd, data);
      meter.block_read();
      if (text == block_read::failed) {
        return first_failure(status, report_read_failure(fd, name, later));
      }
      if (text == block_read::end) {
        return status;
      }
    }
    bc = next_record_number(bc, nobs);
  }
}

}  // namespace vorndal
