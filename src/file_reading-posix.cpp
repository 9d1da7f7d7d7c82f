// Reading on POSIX: regular files only, a FIFO never waited on; the packet
// zip held by a descriptor and read at offsets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "file_paths.h"
#include "file_reading.h"
#include "files-posix.h"

namespace vorndal {

namespace {

// The reason for an entry that is there but no regular file.
std::string kind_text(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
}

// Its size, last write and change time: what any change to it moves.
std::array<std::int64_t, 3> stamp_of(const struct stat& st) {
  constexpr std::int64_t kBillion = 1000000000;
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * kBillion +
              st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * kBillion +
              st.st_ctim.tv_nsec};
}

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

std::uint64_t size_of_file(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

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

bool held_file::open(const char* name, std::string& why) {
  close();
  const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = open_errno_text();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = kind_text(st);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  stamp_ = stamp_of(st);
  return true;
}

bool held_file::unchanged(std::string& why) const {
  struct stat st {};
  if (fstat(fd_of(handle_), &st) != 0) {
    why = errno_text();
    return false;
  }
  if (stamp_of(st) != stamp_) {
    why = "was changed while it was being rebuilt";
    return false;
  }
  return true;
}

void held_file::close() {
  if (handle_ != kClosed) {
    ::close(fd_of(handle_));
    handle_ = kClosed;
  }
}

bool held_file::read_at(std::uint64_t offset, std::uint8_t* to,
                        std::size_t size, std::string& why) const {
  // Every offset asked for lies in the file, read from its own records
  // bounded by its size: an off_t holds it.
  while (size > 0) {
    const ssize_t n =
        pread(fd_of(handle_), to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = n < 0 ? errno_text() : "ends early";
      return false;
    }
    to += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::uint64_t held_file::names() const {
  struct stat st {};
  return fstat(fd_of(handle_), &st) == 0
             ? static_cast<std::uint64_t>(st.st_nlink)
             : 1;
}

bool held_file::is_named(const char* name) const {
  struct stat held {};
  struct stat named {};
  return fstat(fd_of(handle_), &held) == 0 && lstat(name, &named) == 0 &&
         same_file(held, named);
}

}  // namespace vorndal
