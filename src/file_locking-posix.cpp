// Locking on POSIX: flock, on the directory itself or on the packet zip's
// open file, released by the system however the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "file_locking.h"
#include "file_paths.h"
#include "file_reading.h"
#include "files-posix.h"

namespace vorndal {

void held_lock::release() {
  if (handle_ >= 0) {
    close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

namespace {

// Locks the open descriptor fd with flock, exclusive or shared, without
// waiting; held, its descriptor is lock's, else it is closed. busy: another
// run holds it; unsupported where the file system cannot lock.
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

}  // namespace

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

lock_result lock_file(const held_file& f, const char* /*name*/, bool exclusive,
                      held_lock& lock, std::string& why) {
  // A descriptor of its own, on the same open file: the lock is on the
  // file that is read.
  const int fd = fcntl(fd_of(f.handle()), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    why = errno_text();
    return lock_result::failed;
  }
  return flock_descriptor(fd, exclusive, lock, why);
}

}  // namespace vorndal
