#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "append_file.h"

namespace vorndal {

append_result append_to_regular_file(const char* name,
                                     std::span<const std::uint8_t> bytes) {
  const int fd = open(
      name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
      0666);
  if (fd < 0) {
    return append_result::not_opened;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return append_result::not_opened;
  }
  const ssize_t n = write(fd, bytes.data(), bytes.size());
  if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) {
    // A part of a record would shift every later record off its 5-byte
    // place, so it is cut off. If the cut fails too, the caller's line about
    // the failed write has told the user already.
    if (n > 0) {
      static_cast<void>(ftruncate(fd, st.st_size));
    }
    close(fd);
    return append_result::write_failed;
  }
  return close(fd) == 0 ? append_result::ok : append_result::close_failed;
}

}  // namespace vorndal
