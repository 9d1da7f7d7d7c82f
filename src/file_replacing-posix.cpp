// Replacing on POSIX: new files made by exclusive create, never through a
// link; the new packet given the old one's owner, mode and attributes,
// synced, and swapped in by one rename; an interrupt removes what was made.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_paths.h"
#include "file_reading.h"
#include "file_replacing.h"
#include "files-posix.h"
#include "interrupts.h"

namespace vorndal {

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

bool may_write(const char* name, std::string& why) {
  if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0) {
    // A packet with no write bit is read-only for root too, as its owner
    // meant it: the same rule whoever runs.
    struct stat st {};
    if (stat(name, &st) == 0 &&
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      why = "is read-only";
      return false;
    }
    return true;
  }
  why = errno == EACCES ? "is read-only: " + errno_text() : errno_text();
  return false;
}

new_file::~new_file() {
  std::string why;
  remove(why);
}

bool new_file::create(const char* name, std::string& why) {
  // 0600 whatever the umask, from its first byte: the packet's owner, mode
  // and ACL come later, by this descriptor. An interrupt removes it from
  // the moment it is made.
  int fd = -1;
  {
    const interrupts_held held;
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      interrupt_file_made(name);
    }
  }
  if (fd < 0) {
    why = errno_text();
    return false;
  }
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    why = errno_text();
    ::close(fd);
    unlink(name);
    return false;
  }
  handle_ = fd;
  name_ = name;
  buffer_.reserve(kBuffer);
  return true;
}

bool new_file::flush(std::string& why) {
  const std::uint8_t* at = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_of(handle_), at, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = n < 0 ? errno_text() : "nothing could be written";
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  buffer_.clear();
  return true;
}

bool new_file::copy_from(const held_file& from, std::uint64_t offset,
                         std::uint64_t size, std::string& why) {
  if (!flush(why)) {
    return false;
  }
#ifdef __linux__
  // In the kernel, without a trip through this process; a file system that
  // cannot (or a kernel without the call) falls back to reads and writes.
  auto in = static_cast<off_t>(offset);
  while (size > 0) {
    const ssize_t n =
        copy_file_range(fd_of(from.handle()), &in, fd_of(handle_), nullptr,
                        static_cast<std::size_t>(std::min<std::uint64_t>(
                            size, std::uint64_t{1} << 30)),
                        0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                  errno == EOPNOTSUPP || errno == EPERM)) {
      break;
    }
    if (n < 0) {
      why = errno_text();
      return false;
    }
    if (n == 0) {
      why = "ends early";
      return false;
    }
    size -= static_cast<std::uint64_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  offset = static_cast<std::uint64_t>(in);
#endif
  return copy_by_reads(from, offset, size, why);
}

namespace {

#ifdef __linux__
// The names of a file's extended attributes, one after another, each ended
// by NUL; nothing, with errno, if they cannot be listed.
std::optional<std::vector<char>> attribute_names(int fd) {
  const ssize_t size = flistxattr(fd, nullptr, 0);
  if (size < 0) {
    return std::nullopt;
  }
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t listed = flistxattr(fd, names.data(), names.size());
  if (listed < 0) {
    return std::nullopt;
  }
  names.resize(static_cast<std::size_t>(listed));
  return names;
}

bool lists(const std::vector<char>& names, const char* name) {
  for (std::size_t at = 0; at < names.size();
       at += std::strlen(&names[at]) + 1) {
    if (std::strcmp(&names[at], name) == 0) {
      return true;
    }
  }
  return false;
}

// Copies one attribute; false, with why, if it cannot be. absent says the
// file has no such attribute, which is no failure.
bool copy_attribute(int from, int to, const char* name, std::string& why,
                    bool* absent = nullptr) {
  std::vector<char> value;
  const ssize_t n = fgetxattr(from, name, nullptr, 0);
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const ssize_t got =
      n < 0 ? -1 : fgetxattr(from, name, value.data(), value.size());
  if (got < 0 && absent != nullptr && (errno == ENODATA || errno == ENOTSUP)) {
    *absent = true;
    return true;
  }
  if (got < 0 || fsetxattr(to, name, value.data(),
                           static_cast<std::size_t>(got), 0) != 0) {
    why = std::string("its attribute ") + name +
          " cannot be kept: " + errno_text();
    return false;
  }
  return true;
}
#endif

// Gives to exactly from's extended attributes, the ACL among them: each of
// from's copied, and any to has of its own (an ACL inherited from the
// directory's default) removed. Where from's cannot be listed, as on some
// FUSE mounts, its ACL is still asked for by name: it alone makes a file
// more or less open than its mode says.
bool copy_attributes(int from, int to, std::string& why) {
#ifdef __linux__
  const std::optional<std::vector<char>> names = attribute_names(from);
  if (!names && errno != ENOTSUP) {
    why = errno_text();
    return false;
  }
  bool acl_copied = false;
  if (names) {
    for (std::size_t at = 0; at < names->size();
         at += std::strlen(&(*names)[at]) + 1) {
      if (!copy_attribute(from, to, &(*names)[at], why)) {
        return false;
      }
    }
  } else {
    bool absent = false;
    if (!copy_attribute(from, to, "system.posix_acl_access", why, &absent)) {
      return false;
    }
    acl_copied = !absent;
  }
  const std::optional<std::vector<char>> own = attribute_names(to);
  if (!own) {
    if (errno != ENOTSUP) {
      why = errno_text();
      return false;
    }
    // Not listed: an inherited ACL is still removed by its name.
    if (!acl_copied && fremovexattr(to, "system.posix_acl_access") != 0 &&
        errno != ENODATA && errno != ENOTSUP) {
      why = "its inherited ACL cannot be removed: " + errno_text();
      return false;
    }
    return true;
  }
  for (std::size_t at = 0; at < own->size();
       at += std::strlen(&(*own)[at]) + 1) {
    const char* name = &(*own)[at];
    const bool kept =
        names ? lists(*names, name)
              : acl_copied && std::strcmp(name, "system.posix_acl_access") == 0;
    if (!kept && fremovexattr(to, name) != 0) {
      why = std::string("its attribute ") + name +
            " cannot be removed: " + errno_text();
      return false;
    }
  }
#else
  static_cast<void>(from);
  static_cast<void>(to);
  static_cast<void>(why);
#endif
  return true;
}

}  // namespace

bool new_file::take_owner_of(const held_file& old, std::string& why) {
  if (!flush(why)) {
    return false;
  }
  struct stat st {};
  if (fstat(fd_of(old.handle()), &st) != 0) {
    why = errno_text();
    return false;
  }
  // Owner and group first: a change of owner clears the special bits, and
  // the mode is final only after it. The ACL narrows who may read before
  // the mode widens it; the special bits are never given: a packet is data.
  if (fchown(fd_of(handle_), st.st_uid, st.st_gid) != 0) {
    why = "its owner and group cannot be kept: " + errno_text();
    return false;
  }
  if (!copy_attributes(fd_of(old.handle()), fd_of(handle_), why)) {
    return false;
  }
  if (fchmod(fd_of(handle_), st.st_mode & 0777) != 0) {
    why = errno_text();
    return false;
  }
  return true;
}

bool new_file::sync(std::string& why) {
  if (!flush(why)) {
    return false;
  }
  if (fsync(fd_of(handle_)) != 0) {
    why = errno_text();
    return false;
  }
  return true;
}

namespace {

#ifdef __linux__
// Swaps two names in one step; -1 with errno where it cannot.
int exchange(const char* a, const char* b) {
#ifdef SYS_renameat2
  constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
  return static_cast<int>(
      syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, kExchange));
#else
  errno = ENOSYS;
  return -1;
#endif
}
#endif

}  // namespace

place_result new_file::put_in_place(const char* name, held_file& old,
                                    std::string& why) {
  if (!flush(why)) {
    return place_result::failed;
  }
  const interrupts_held held;
  struct stat was {};
  if (fstat(fd_of(old.handle()), &was) != 0) {
    why = errno_text();
    return place_result::failed;
  }
  // Written in place (a door that truncates and writes its new packet), or
  // given another owner, mode or ACL by its owner: the other's packet
  // stands, as one renamed in does.
  if (!old.unchanged(why)) {
    if (!old.is_named(name)) {
      why = "was replaced while it was being rebuilt";
    }
    return place_result::replaced_meanwhile;
  }
  // Its own name must still be it: what another put there is not put in
  // the packet's place. Where that cannot be told, nothing is: the new
  // packet is still to be removed.
  const std::optional<bool> mine = still_mine(why);
  if (!mine) {
    return place_result::failed;
  }
  if (!*mine) {
    why = "the new packet " + name_ + " was replaced while it was written";
    name_.clear();
    forget_interrupt();
    return place_result::failed;
  }
  // Whatever is under name when the new packet takes it comes out under
  // the new one's name in the same step; if it is not the packet that was
  // read, another writer put it there, and it goes back.
  bool exchanged = false;
#ifdef __linux__
  if (exchange(name_.c_str(), name) == 0) {
    exchanged = true;
  } else if (errno == ENOENT) {
    why = "was moved away while it was being rebuilt";
    return place_result::replaced_meanwhile;
  } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    why = errno_text();
    return place_result::failed;
  }
#endif
  if (!exchanged) {
    // A file system that cannot swap names: the packet is checked right
    // before the rename.
    if (!old.is_named(name)) {
      why = "was replaced while it was being rebuilt";
      return place_result::replaced_meanwhile;
    }
    if (rename(name_.c_str(), name) != 0) {
      why = errno_text();
      return place_result::failed;
    }
    name_.clear();
    forget_interrupt();
    return place_result::placed_by_rename;
  }
  // What came out cannot be told from the packet if it cannot be looked
  // at: it goes back too, and the failure is the system's.
  struct stat out {};
  const bool looked = lstat(name_.c_str(), &out) == 0;
  const std::string cause = looked ? "" : errno_text();
  if (!looked || !same_file(out, was)) {
#ifdef __linux__
    if (exchange(name_.c_str(), name) != 0) {
      why = "was replaced while it was being rebuilt; that file is now " +
            name_ + ": " + errno_text();
      name_.clear();  // it is the other writer's
      forget_interrupt();
      return place_result::failed;
    }
#endif
    if (!looked) {
      why = cause;
      return place_result::failed;
    }
    why = "was replaced while it was being rebuilt";
    return place_result::replaced_meanwhile;
  }
  // The old packet, now under the new one's name.
  const bool removed = unlink(name_.c_str()) == 0;
  if (!removed) {
    why = errno_text();
  }
  name_.clear();
  forget_interrupt();
  return removed ? place_result::placed : place_result::placed_old_left;
}

std::optional<bool> new_file::still_mine(std::string& why) const {
  struct stat mine {};
  struct stat named {};
  if (fstat(fd_of(handle_), &mine) != 0) {
    why = errno_text();
    return std::nullopt;
  }
  if (lstat(name_.c_str(), &named) != 0) {
    if (errno == ENOENT) {
      return false;  // moved or removed by another
    }
    why = errno_text();
    return std::nullopt;
  }
  return same_file(mine, named);
}

bool new_file::remove(std::string& why) {
  if (name_.empty()) {
    if (handle_ != kClosed) {
      ::close(fd_of(handle_));
      handle_ = kClosed;
    }
    return true;
  }
  // Not cut short by an interrupt, whose handler would remove it too.
  const interrupts_held held;
  // Only what is still this file: another's put under its name stays, and
  // one that cannot be told is named for the user to remove.
  const std::optional<bool> mine =
      handle_ == kClosed ? std::optional<bool>(true) : still_mine(why);
  if (handle_ != kClosed) {
    ::close(fd_of(handle_));
    handle_ = kClosed;
  }
  const bool removed =
      mine.has_value() &&
      (!*mine || unlink(name_.c_str()) == 0 || errno == ENOENT);
  if (!removed && mine.has_value()) {
    why = errno_text();
  }
  forget_interrupt();
  name_.clear();
  return removed;
}

}  // namespace vorndal
