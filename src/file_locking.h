// Locking: one run that writes at a time, released by the system however
// the process ends.
// Implemented in file_locking-posix.cpp and file_locking-win32.cpp; every
// call that can fail says why in its why, and one that succeeds leaves why
// as it was.
#ifndef VORNDAL_FILE_LOCKING_H
#define VORNDAL_FILE_LOCKING_H

#include <cstdint>
#include <string>
#include <utility>

#include "file_reading.h"

namespace vorndal {

enum class lock_result { held, busy, unsupported, failed };

// A lock, held until this goes; the system releases it however the process
// ends.
class held_lock {
 public:
  held_lock() = default;
  explicit held_lock(std::intptr_t handle) : handle_(handle) {}
  ~held_lock() { release(); }
  held_lock(held_lock&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)) {}
  held_lock& operator=(held_lock&& other) noexcept {
    release();
    handle_ = std::exchange(other.handle_, -1);
    return *this;
  }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  std::intptr_t handle() const { return handle_; }

 private:
  void release();
  std::intptr_t handle_ = -1;
};

// Locks the current directory into lock, exclusive for a run that writes
// and shared for one that only reads. busy: another run holds it.
lock_result lock_directory(bool exclusive, held_lock& lock, std::string& why);

// Locks the packet zip f, under name, as lock_directory does the
// directory: on POSIX the file itself, on Windows a lock file beside it.
lock_result lock_file(const held_file& f, const char* name, bool exclusive,
                      held_lock& lock, std::string& why);

}  // namespace vorndal

#endif  // VORNDAL_FILE_LOCKING_H
