// What the two POSIX files of the files seam share.
#ifndef VORNDAL_FILES_POSIX_H
#define VORNDAL_FILES_POSIX_H

#include <string>

#include "file_locking.h"

namespace vorndal {

// Locks the open descriptor fd with flock, exclusive or shared, without
// waiting; held, its descriptor is lock's, else it is closed. busy: another
// run holds it; unsupported where the file system cannot lock.
lock_result flock_descriptor(int fd, bool exclusive, held_lock& lock,
                             std::string& why);

}  // namespace vorndal

#endif  // VORNDAL_FILES_POSIX_H
