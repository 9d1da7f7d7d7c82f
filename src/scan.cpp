// The message file scan: walks MESSAGES.DAT header by header and hands each
// indexed message to the index writer.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "console.h"
#include "control.h"
#include "files.h"
#include "vorndal.h"

namespace vorndal {
namespace {

// The message file is read from disk in chunks this large; the scan still
// takes it 128 bytes at a time.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

enum class block_read { whole, end, failed };

// Reads the next block into data. A trailing fragment shorter than a block
// counts as the end: it is not a header, and the rest of data is stale.
block_read read_block(source& in, std::array<std::uint8_t, kBlockSize>& data) {
  if (in.read(data.data(), data.size()) == data.size()) {
    return block_read::whole;
  }
  return in.failed() ? block_read::failed : block_read::end;
}

// The source kept the reason.
int report_read_failure(const char* name) {
  say("\a\a%s cannot be read!\n", name);
  tell_reason(name, failure_reason());
  return kReadFailed;
}

// Opens the message file, which may be a link (reading through one harms
// nothing) but must be a regular file. Unix unpackers often leave the name in
// lower case, so any case will do, "MESSAGES.DAT" itself excepted once it
// has failed; name is set to the one that opened. If the directory cannot be
// listed, the all-lower-case name is tried, and status says so.
std::FILE* open_message_file(dir_listing& listing, std::string& name,
                             int& status) {
  bool absent = false;
  if (std::FILE* fd = open_regular_for_reading(name.c_str(), absent)) {
    return fd;
  }
  status = listing.read_once();
  std::optional<packet_name> other = listing.message_file();
  if (!listing.usable()) {
    other = packet_name{};
    std::string_view("messages.dat").copy(other->data(), 12);
  }
  std::FILE* fd =
      other ? open_regular_for_reading(other->data(), absent) : nullptr;
  if (fd != nullptr) {
    name = other->data();
  }
  return fd;
}

// Opens a control file found as name (or, with the directory unlisted, as
// upper or lower); nullptr if it is absent. A control file that is there but
// cannot be read is told of, and status says so.
std::FILE* open_control_file(const dir_listing& listing,
                             std::optional<packet_name> name,
                             std::string_view upper, std::string& opened,
                             int& status) {
  std::array<packet_name, 2> tried{};
  std::size_t count = 0;
  if (listing.usable()) {
    if (name) {
      tried[count++] = *name;
    }
  } else {
    upper.copy(tried[0].data(), upper.size());
    for (std::size_t i = 0; i < upper.size(); ++i) {
      const char ch = upper[i];
      tried[1][i] =
          ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    count = 2;
  }
  for (std::size_t i = 0; i < count; ++i) {
    bool absent = false;
    if (std::FILE* f = open_regular_for_reading(tried[i].data(), absent)) {
      opened = tried[i].data();
      return f;
    }
    // A name the listing holds is there, even as a dangling link.
    if (!absent || listing.usable()) {
      say("\a\a%s cannot be read!\n", tried[i].data());
      tell_reason(tried[i].data(), failure_reason());
      status = first_failure(status, kControlUnreadable);
      return nullptr;
    }
  }
  return nullptr;
}

// Feeds a control file's lines to take until it has what it needs. Returns
// false, after a line that says so, if a read fails.
template <class Take>
bool read_control_lines(std::FILE* f, const std::string& name, Take take) {
  file_source in(f);
  line_reader lines(in);
  while (const auto line = lines.next()) {
    if (!take(*line)) {
      break;
    }
  }
  const bool ok = !lines.failed();
  const bool closed = std::fclose(f) == 0;
  if (!closed && ok) {
    keep_errno();
  }
  if (!closed || !ok) {
    say("\a\a%s cannot be read!\n", name.c_str());
    tell_reason(name, failure_reason());
    return false;
  }
  return true;
}

// Reads CONTROL.DAT and TOREADER.EXT, if the packet has them, into control.
// A packet without a control file is indexed as before; one whose control
// file cannot be read is indexed without it. Returns kControlUnreadable if
// either cannot be read, kOk otherwise.
int read_control(const dir_listing& listing, control_info& control) {
  int status = kOk;
  std::string name;
  std::FILE* f = open_control_file(listing, listing.control_file(),
                                   "CONTROL.DAT", name, status);
  if (f == nullptr) {
    return status;
  }
  control_parser parser(control);
  if (!read_control_lines(
          f, name, [&](std::string_view line) { return parser.take(line); })) {
    control = control_info{};
    return kControlUnreadable;
  }
  control.present = true;
  f = open_control_file(listing, listing.toreader_file(), "TOREADER.EXT", name,
                        status);
  if (f != nullptr && !read_control_lines(f, name, [&](std::string_view line) {
        if (const auto alias = alias_of(line)) {
          set_name(control.alias, *alias);
          return false;
        }
        return true;
      })) {
    control.alias = user_name{};
    status = kControlUnreadable;
  }
  return status;
}

}  // namespace

int scan_messages(source& fd, const char* name, record_sink& sink,
                  const control_info& control) {
  const conference_set* listed =
      control.present ? &control.conferences : nullptr;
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
    const std::uint16_t conf = header_conference(data, listed);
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
        tell_reason(name,
                    "a message lies past the last block an index "
                    "record can point to");
        return first_failure(status, kPastLastBlock);
      }
      const bool to_user = control.present && addressed_to_user(data, control);
      status = first_failure(status, sink.take(bc, conf, to_user));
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

namespace {

// Scans the open message file into the mode's piece, and ends the run as
// that mode does.
int scan_into(run_mode mode, std::FILE* fd, const std::string& in_file,
              dir_listing& listing, const control_info& control, int status) {
  std::optional<appender> append;
  std::optional<memory_index> index;
  record_sink* sink = nullptr;
  if (mode == run_mode::append) {
    sink = &append.emplace(listing);
  } else {
    sink = &index.emplace(mode == run_mode::fresh);
  }
  file_source in(fd);
  status =
      first_failure(status, scan_messages(in, in_file.c_str(), *sink, control));
  if (mode != run_mode::check) {
    say("\n");
  }
  if (std::fclose(fd) != 0) {
    keep_errno();
    say("Error closing input file!\a\n");
    tell_reason(in_file, failure_reason());
    status = first_failure(status, kMessageCloseFailed);
  }
  switch (mode) {
    case run_mode::append:
      return first_failure(status, append->finish());
    case run_mode::fresh:
      return settle_fresh(*index, listing, status);
    case run_mode::check:
      return check_index(*index, status);
  }
  return status;
}

// The memory index asks for memory as the records come, and for a buffer
// before the first file is written: a packet too large for the machine
// fails there, before anything is replaced.
int scan_within_memory(run_mode mode, std::FILE* fd, const std::string& in_file,
                       dir_listing& listing, const control_info& control,
                       int status) {
  try {
    return scan_into(mode, fd, in_file, listing, control, status);
  } catch (const std::bad_alloc&) {
    say("\a\aThe index does not fit in memory!\n");
    tell_reason(in_file, std::generic_category().message(ENOMEM));
    if (mode == run_mode::fresh) {
      memory_index nothing(false);
      settle_fresh(nothing, listing, kNoMemory);
    }
    return kNoMemory;
  }
}

}  // namespace

int build_ndx(run_mode mode) {
  dir_listing listing;
  int status = kOk;
  std::string in_file = "MESSAGES.DAT";
  std::FILE* fd = open_message_file(listing, in_file, status);
  if (fd == nullptr) {
    say("\a\a%s cannot be opened!\n", in_file.c_str());
    tell_reason(in_file, failure_reason());
    status = first_failure(status, kNoMessageFile);
    if (mode == run_mode::fresh) {
      memory_index nothing(false);
      return settle_fresh(nothing, listing, status);
    }
    return status;
  }
  std::array<char, kReadChunk> chunk;
  std::setvbuf(fd, chunk.data(), _IOFBF, chunk.size());

  // What the directory holds before anything is written, once.
  status = first_failure(status, listing.read_once());
  if (mode == run_mode::fresh) {
    remove_leftovers(listing);
  }
  control_info control;
  status = first_failure(status, read_control(listing, control));
  return scan_within_memory(mode, fd, in_file, listing, control, status);
}

}  // namespace vorndal
