// Locking on Windows: a lock is a file of its own, deleted when the lock
// goes or the process ends.
#include <windows.h>

#include <cstdint>
#include <string>

#include "file_locking.h"
#include "file_reading.h"
#include "files-win32.h"

namespace vorndal {

void held_lock::release() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
}

namespace {

// Windows locks no directory, and a file held open keeps others from
// renaming over it: a lock is a file of its own, opened without sharing for
// a run that writes (with read sharing for checks), and deleted when the
// lock is released or the process ends, however it ends.
lock_result lock_by_file(const char* name, bool exclusive, held_lock& lock,
                         std::string& why) {
  const HANDLE h = CreateFileW(
      wide(name).c_str(),
      GENERIC_READ | (exclusive ? GENERIC_WRITE : 0) | DELETE,
      exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
          FILE_FLAG_DELETE_ON_CLOSE,
      nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    lock = held_lock(reinterpret_cast<std::intptr_t>(h));
    return lock_result::held;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
    return lock_result::busy;
  }
  why = last_error_text();
  return lock_result::failed;
}

}  // namespace

lock_result lock_directory(bool exclusive, held_lock& lock, std::string& why) {
  return lock_by_file("~vorndal.lck", exclusive, lock, why);
}

// The packet is held open for reading only, with others' reads and its
// renaming shared; its lock is a file beside it, "~vorndal-zip-NAME.lck".
lock_result lock_file(const held_file& /*f*/, const char* name, bool exclusive,
                      held_lock& lock, std::string& why) {
  const std::string lock_name = std::string("~vorndal-zip-") + name + ".lck";
  return lock_by_file(lock_name.c_str(), exclusive, lock, why);
}

}  // namespace vorndal
