#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "format.h"

namespace vorndal {
namespace {

#ifdef O_PATH
constexpr int kSearch = O_PATH;
#else
constexpr int kSearch = O_RDONLY;
#endif

constexpr int kAppend =
    O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The reason for a failed open that did not follow a link.
void keep_open_errno() {
  if (errno == ELOOP) {
    keep_reason("is a link");
  } else {
    keep_errno();
  }
}

// The reason for an entry that is there but no regular file.
void keep_kind(const struct stat& st) {
  keep_reason(S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file");
}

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
    keep_errno();
    return nullptr;
  }
  struct stat st {};
  const bool statted = fstat(fd, &st) == 0;
  std::FILE* f = statted && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (statted && !S_ISREG(st.st_mode)) {
    keep_kind(st);
  } else if (f == nullptr) {
    keep_errno();  // of fstat or fdopen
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
    keep_open_errno();
    return append_result::not_opened;
  }
  if (how == open_as::existing) {
    struct stat st {};
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
      if (statted) {
        keep_kind(st);
      } else {
        keep_errno();
      }
      close(fd);
      return append_result::not_opened;
    }
    if (st.st_size % static_cast<off_t>(kRecordSize) != 0) {
      keep_reason("holds " + std::to_string(st.st_size) +
                  " bytes, not whole 5-byte records");
      close(fd);
      return append_result::damaged;
    }
    if (st.st_size > 0) {
      close(fd);
      return append_result::has_records;
    }
  }
  const ssize_t n = write(fd, record.data(), record.size());
  if (n < 0 || static_cast<std::size_t>(n) != record.size()) {
    if (n < 0) {
      keep_errno();
    } else {
      keep_reason("only " + std::to_string(n) + " of 5 bytes written");
    }
    if (n > 0 && how != open_as::new_file) {
      cut_back(fd, n);
    }
    close(fd);
    if (how == open_as::new_file) {
      unlink(name);  // made here a moment ago: nothing of anyone's is lost
    }
    return append_result::write_failed;
  }
  if (close(fd) != 0) {
    keep_errno();
    return append_result::close_failed;
  }
  return append_result::ok;
}

probe_result probe_entry(const char* name) {
  struct stat st {};
  if (lstat(name, &st) == 0) {
    return probe_result::present;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return probe_result::absent;
  }
  keep_errno();
  return probe_result::failed;
}

bool is_directory(const char* name) {
  struct stat st {};
  return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_entry(const char* name) {
  if (unlink(name) == 0 || errno == ENOENT) {
    return true;
  }
  keep_errno();
  return false;
}

bool replace_entry(const char* from, const char* to) {
  if (rename(from, to) == 0) {
    return true;
  }
  keep_errno();
  return false;
}

namespace {

// Writes every piece, IOV_MAX at a time, going on after a short write.
bool write_pieces(int fd, file_pieces pieces) {
  std::vector<iovec> iov;
  iov.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;
  std::size_t done = 0;  // of pieces[next]
  while (next < pieces.size()) {
    iov.clear();
    for (std::size_t i = next; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
      const std::size_t skip = i == next ? done : 0;
      // iovec's base is not const, but writev only reads it.
      iov.push_back({const_cast<std::uint8_t*>(pieces[i].data() + skip),
                     pieces[i].size() - skip});
    }
    const ssize_t n = writev(fd, iov.data(), static_cast<int>(iov.size()));
    if (n <= 0) {
      if (n == 0) {
        errno = ENOSPC;  // no progress: as a full disk
      }
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - done) {
      left -= pieces[next].size() - done;
      done = 0;
      ++next;
    }
    done += left;
  }
  return true;
}

}  // namespace

write_result write_new_file(const char* name, file_pieces pieces) {
  const int fd =
      open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    keep_open_errno();
    return write_result::not_opened;
  }
  if (!write_pieces(fd, pieces)) {
    keep_errno();
    close(fd);
    unlink(name);  // made here a moment ago: nothing of anyone's is lost
    return write_result::write_failed;
  }
  if (close(fd) != 0) {
    keep_errno();
    unlink(name);
    return write_result::close_failed;
  }
  return write_result::ok;
}

std::FILE* open_index_for_reading(const char* name, bool& regular) {
  regular = false;
  const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    keep_open_errno();
    return nullptr;
  }
  struct stat st {};
  std::FILE* f = nullptr;
  if (fstat(fd, &st) != 0) {
    keep_errno();
  } else if (!S_ISREG(st.st_mode)) {
    keep_kind(st);
  } else {
    regular = true;
    f = fdopen(fd, "rb");
  }
  if (f == nullptr) {
    close(fd);
  }
  return f;
}

lock_result lock_directory(bool exclusive) {
  // flock on the directory itself: no lock file that a zip of the packet
  // could take along, and nothing left behind by a run that was killed. The
  // descriptor stays open until the process ends.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    keep_errno();
    return lock_result::failed;
  }
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
    return lock_result::held;
  }
  const int error = errno;
  keep_errno();
  close(fd);
  if (error == EWOULDBLOCK) {
    return lock_result::busy;
  }
  return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL ||
                 error == ENOSYS
             ? lock_result::unsupported
             : lock_result::failed;
}

lock_result lock_file(const char* name, bool exclusive) {
  const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    keep_open_errno();
    return lock_result::failed;
  }
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
    return lock_result::held;  // until the process ends
  }
  const int error = errno;
  keep_errno();
  close(fd);
  return error == EWOULDBLOCK ? lock_result::busy : lock_result::unsupported;
}

namespace {

// Opens name as flags say and makes what it holds durable.
bool fsync_entry(const char* name, int flags) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    keep_open_errno();
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced) {
    keep_errno();
  }
  close(fd);
  return synced;
}

}  // namespace

bool file_made_durable(const char* name) {
  return fsync_entry(name, O_NOFOLLOW);
}

bool copy_permissions(const char* from, const char* to) {
  struct stat st {};
  if (stat(from, &st) != 0 || chmod(to, st.st_mode & 07777) != 0) {
    keep_errno();
    return false;
  }
  return true;
}

path_kind kind_of(const char* path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') {
    name.pop_back();
  }
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0) {
    keep_errno();
    return errno == ENOENT ? path_kind::absent : path_kind::failed;
  }
  if (S_ISLNK(st.st_mode)) {
    keep_reason("is a link");
    return path_kind::link;
  }
  if (S_ISDIR(st.st_mode)) {
    return path_kind::directory;
  }
  if (S_ISREG(st.st_mode)) {
    return path_kind::regular;
  }
  keep_reason("is neither a directory nor a packet file");
  return path_kind::other;
}

bool made_durable() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    keep_errno();
    return false;
  }
#ifdef __linux__
  // One call for the whole file system, however many files were written.
  const bool synced = syncfs(fd) == 0;
#else
  sync();
  const bool synced = true;
#endif
  if (!synced) {
    keep_errno();
  }
  close(fd);
  return synced;
}

bool directory_made_durable() { return fsync_entry(".", O_DIRECTORY); }

enter_result enter_directory(const char* path) {
  if (const enter_result r = directory_or_why(path); r != enter_result::ok) {
    return r;
  }
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') {
    name.pop_back();
  }
  // Opened without following a link, so that what was tested is what is
  // entered; O_PATH needs no right to list it, only to pass through.
  const int fd =
      open(name.c_str(), kSearch | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    keep_open_errno();
    return errno == ELOOP ? enter_result::link : enter_result::failed;
  }
  const bool entered = fchdir(fd) == 0;
  if (!entered) {
    keep_errno();
  }
  close(fd);
  return entered ? enter_result::ok : enter_result::failed;
}

}  // namespace vorndal
