#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "file_locking.h"
#include "file_paths.h"
#include "file_reading.h"
#include "file_replacing.h"
#include "files-posix.h"
#include "format.h"

namespace vorndal {
namespace {

#ifdef O_PATH
constexpr int kSearch = O_PATH;
#else
constexpr int kSearch = O_RDONLY;
#endif

// The reason for a failed open that did not follow a link.
std::string open_errno_text() {
  return errno == ELOOP ? "is a link" : errno_text();
}

// The reason for an entry that is there but no regular file.
std::string kind_text(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
}

// Drops the trailing slashes of a path, which are no part of its name.
std::string without_trailing_slashes(const char* path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') {
    name.pop_back();
  }
  return name;
}

}  // namespace

bool dos_paths() { return false; }

std::uint64_t size_of_file(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void held_lock::release() {
  if (handle_ >= 0) {
    close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

namespace {

// The open descriptor fd as a stream in mode, if it is a regular file;
// else it is closed, and why says what it is.
std::FILE* stream_if_regular(int fd, const char* mode, std::string& why) {
  struct stat st {};
  const bool statted = fstat(fd, &st) == 0;
  std::FILE* f = statted && S_ISREG(st.st_mode) ? fdopen(fd, mode) : nullptr;
  if (statted && !S_ISREG(st.st_mode)) {
    why = kind_text(st);
  } else if (f == nullptr) {
    why = errno_text();  // of fstat or fdopen
  }
  if (f == nullptr) {
    close(fd);
  }
  return f;
}

}  // namespace

std::FILE* open_regular_for_reading(const char* name, bool& absent,
                                    std::string& why) {
  // O_NONBLOCK: a FIFO under the name must not block the open.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  absent = fd < 0 && errno == ENOENT;
  if (fd < 0) {
    why = errno_text();
    return nullptr;
  }
  return stream_if_regular(fd, "rb", why);
}

probe_result probe_entry(const char* name, std::string& why) {
  struct stat st {};
  if (lstat(name, &st) == 0) {
    return probe_result::present;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return probe_result::absent;
  }
  why = errno_text();
  return probe_result::failed;
}

bool is_directory(const char* name) {
  struct stat st {};
  return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_entry(const char* name, std::string& why) {
  if (unlink(name) == 0 || errno == ENOENT) {
    return true;
  }
  why = errno_text();
  return false;
}

bool replace_entry(const char* from, const char* to, std::string& why) {
  if (rename(from, to) == 0) {
    return true;
  }
  why = errno_text();
  return false;
}

namespace {

// Writes every piece, IOV_MAX at a time, going on after a short write.
bool write_pieces(int fd, file_pieces pieces) {
  piece_cursor cursor(pieces);
  std::vector<std::span<const std::uint8_t>> spans;
  std::vector<iovec> iov;
  while (!cursor.done()) {
    cursor.next(IOV_MAX, spans);
    iov.clear();
    for (const auto span : spans) {
      // iovec's base is not const, but writev only reads it.
      iov.push_back({const_cast<std::uint8_t*>(span.data()), span.size()});
    }
    const ssize_t n = writev(fd, iov.data(), static_cast<int>(iov.size()));
    if (n <= 0) {
      if (n == 0) {
        errno = ENOSPC;  // no progress: as a full disk
      }
      return false;
    }
    cursor.advance(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

write_result write_new_file(const char* name, file_pieces pieces,
                            std::string& why) {
  const int fd =
      open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = open_errno_text();
    return write_result::not_opened;
  }
  if (!write_pieces(fd, pieces)) {
    why = errno_text();
    close(fd);
    unlink(name);  // made here a moment ago: nothing of anyone's is lost
    return write_result::write_failed;
  }
  if (close(fd) != 0) {
    why = errno_text();
    unlink(name);
    return write_result::close_failed;
  }
  return write_result::ok;
}

std::FILE* open_index_for_reading(const char* name, bool& regular,
                                  std::string& why) {
  regular = false;
  const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = open_errno_text();
    return nullptr;
  }
  struct stat st {};
  std::FILE* f = nullptr;
  if (fstat(fd, &st) != 0) {
    why = errno_text();
  } else if (!S_ISREG(st.st_mode)) {
    why = kind_text(st);
  } else {
    regular = true;
    f = fdopen(fd, "rb");
  }
  if (f == nullptr) {
    close(fd);
  }
  return f;
}

lock_result lock_directory(bool exclusive, held_lock& lock, std::string& why) {
  // flock on the directory itself: no lock file that a zip of the packet
  // could take along, and nothing left behind by a run that was killed. The
  // descriptor stays open as long as the lock is held.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = errno_text();
    return lock_result::failed;
  }
  return flock_descriptor(fd, exclusive, lock, why);
}

lock_result flock_descriptor(int fd, bool exclusive, held_lock& lock,
                             std::string& why) {
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
    lock = held_lock(fd);
    return lock_result::held;
  }
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) {
    return lock_result::busy;
  }
  why = std::generic_category().message(error);
  return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL ||
                 error == ENOSYS
             ? lock_result::unsupported
             : lock_result::failed;
}

namespace {

// Opens name as flags say and makes what it holds durable.
bool fsync_entry(const char* name, int flags, std::string& why) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    why = open_errno_text();
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced) {
    why = errno_text();
  }
  close(fd);
  return synced;
}

}  // namespace

std::filesystem::path path_of(const std::string& text) { return text; }

std::string text_of(const std::filesystem::path& path) { return path.string(); }

bool name_text(const std::filesystem::path& name, std::string& text) {
  text = name.native();
  return true;
}

path_kind kind_of(const char* path, std::string& why) {
  const std::string name = without_trailing_slashes(path);
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    why = errno_text();
    return errno == ENOENT ? path_kind::absent : path_kind::failed;
  }
  if (S_ISDIR(st.st_mode)) {
    return path_kind::directory;
  }
  if (S_ISREG(st.st_mode)) {
    return path_kind::regular;
  }
  why = S_ISFIFO(st.st_mode)                         ? "is a FIFO"
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "is a device"
        : S_ISSOCK(st.st_mode)                       ? "is a socket"
                                                     : "is not a regular file";
  return path_kind::other;
}

bool made_durable(std::string& why) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = errno_text();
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
    why = errno_text();
  }
  close(fd);
  return synced;
}

bool directory_made_durable(std::string& why) {
  return fsync_entry(".", O_DIRECTORY, why);
}

enter_result enter_directory(const char* path, std::string& why) {
  if (const enter_result r = directory_or_why(kind_of(path, why), why);
      r != enter_result::ok) {
    return r;
  }
  const std::string name = without_trailing_slashes(path);
  // O_DIRECTORY: what is entered is a directory, whatever changed since the
  // test; O_PATH needs no right to list it, only to pass through.
  const int fd = open(name.c_str(), kSearch | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = errno_text();
    return enter_result::failed;
  }
  const bool entered = fchdir(fd) == 0;
  if (!entered) {
    why = errno_text();
  }
  close(fd);
  return entered ? enter_result::ok : enter_result::failed;
}

}  // namespace vorndal
