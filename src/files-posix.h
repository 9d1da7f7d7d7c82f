// What the POSIX files of the files seam share.
#ifndef VORNDAL_FILES_POSIX_H
#define VORNDAL_FILES_POSIX_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "file_paths.h"

namespace vorndal {

// A held file's or new file's handle as the descriptor it is.
inline int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// True if both are one file, whatever their names.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The reason for a failed open that did not follow a link.
inline std::string open_errno_text() {
  return errno == ELOOP ? "is a link" : errno_text();
}

}  // namespace vorndal

#endif  // VORNDAL_FILES_POSIX_H
