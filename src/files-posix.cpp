#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files.h"
#include "format.h"

namespace vorndal {
namespace {

constexpr int kAppend =
    O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A part of a record would shift every later record off its 5-byte place,
// so it is cut back off. The length before is what the file holds now less
// what got through.
void cut_back(int fd, ssize_t got_through) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size >= got_through &&
      ftruncate(fd, st.st_size - got_through) != 0) {
    // Nothing more can be done: the caller's line about the failed write
    // has told the user already.
  }
}

}  // namespace

std::FILE* open_regular_for_reading(const char* name, bool& absent) {
  // O_NONBLOCK: a FIFO under the name must not block the open.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  absent = fd < 0 && errno == ENOENT;
  if (fd < 0) {
    return nullptr;
  }
  struct stat st {};
  std::FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    f = fdopen(fd, "rb");
  }
  if (f == nullptr) {
    close(fd);
  }
  return f;
}

append_result append_record(const char* name,
                            std::span<const std::uint8_t> record, open_as how) {
  const int fd = how == open_as::new_file
                     ? open(name, kAppend | O_CREAT | O_EXCL, 0666)
                     : open(name, kAppend);
  if (fd < 0) {
    return append_result::not_opened;
  }
  if (how == open_as::existing) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return append_result::not_opened;
    }
    if (st.st_size % static_cast<off_t>(kRecordSize) != 0) {
      close(fd);
      return append_result::damaged;
    }
  }
  const ssize_t n = write(fd, record.data(), record.size());
  if (n < 0 || static_cast<std::size_t>(n) != record.size()) {
    if (n > 0 && how != open_as::new_file) {
      cut_back(fd, n);
    }
    close(fd);
    if (how == open_as::new_file) {
      unlink(name);  // made here a moment ago: nothing of anyone's is lost
    }
    return append_result::write_failed;
  }
  return close(fd) == 0 ? append_result::ok : append_result::close_failed;
}

probe_result probe_entry(const char* name) {
  struct stat st {};
  if (lstat(name, &st) == 0) {
    return probe_result::present;
  }
  return errno == ENOENT || errno == ENOTDIR ? probe_result::absent
                                             : probe_result::failed;
}

bool is_directory(const char* name) {
  struct stat st {};
  return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_entry(const char* name) {
  return unlink(name) == 0 || errno == ENOENT;
}

bool replace_entry(const char* from, const char* to) {
  return rename(from, to) == 0;
}

}  // namespace vorndal
