// The packet zip's files on Windows: the old packet read by the handle it
// was opened as, the new one made and written by its own, put in place once
// the old handle is closed (no file held open can be renamed over), and an
// interrupt that removes it. Files made here take the directory's ACL, as
// any new file does: there is no owner to give.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "file_locking.h"
#include "file_reading.h"
#include "file_replacing.h"
#include "files-win32.h"
#include "interrupts.h"
#include "status.h"

namespace vorndal {
namespace {

HANDLE handle_of(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}

bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(h, &info) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Its size, last write and change time; false if they cannot be read.
bool stamp_of(HANDLE h, std::array<std::int64_t, 3>& stamp) {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileSizeEx(h, &size)) {
    return false;
  }
  stamp = {size.QuadPart, basic.LastWriteTime.QuadPart,
           basic.ChangeTime.QuadPart};
  return true;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

bool held_file::open(const char* name, std::string& why) {
  close();
  const HANDLE h = CreateFileW(
      wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = last_error_text();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!identity(h, info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    why = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
              ? "is a directory"
              : "is a link";
    CloseHandle(h);
    return false;
  }
  if (!stamp_of(h, stamp_)) {
    why = last_error_text();
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return true;
}

bool held_file::unchanged(std::string& why) const {
  std::array<std::int64_t, 3> now{};
  if (!stamp_of(handle_of(handle_), now)) {
    why = last_error_text();
    return false;
  }
  if (now != stamp_) {
    why = "was changed while it was being rebuilt";
    return false;
  }
  return true;
}

void held_file::close() {
  if (handle_ != kClosed) {
    CloseHandle(handle_of(handle_));
    handle_ = kClosed;
  }
}

bool held_file::read_at(std::uint64_t offset, std::uint8_t* to,
                        std::size_t size, std::string& why) const {
  while (size > 0) {
    OVERLAPPED o = at_offset(offset);
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!ReadFile(handle_of(handle_), to, ask, &got, &o) || got == 0) {
      why = GetLastError() == ERROR_HANDLE_EOF || got == 0 ? "ends early"
                                                           : last_error_text();
      return false;
    }
    to += got;
    size -= got;
    offset += got;
  }
  return true;
}

std::uint64_t held_file::names() const {
  BY_HANDLE_FILE_INFORMATION info{};
  return identity(handle_of(handle_), info) ? info.nNumberOfLinks : 1;
}

bool held_file::is_named(const char* name) const {
  const HANDLE h = CreateFileW(
      wide(name).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION named{};
  BY_HANDLE_FILE_INFORMATION held{};
  const bool same = identity(h, named) && identity(handle_of(handle_), held) &&
                    same_file(named, held);
  CloseHandle(h);
  return same;
}

// The packet is held open for reading only, with others' reads and its
// renaming shared; its lock is a file beside it, "~vorndal-zip-NAME.lck".
lock_result lock_file(const held_file& /*f*/, const char* name, bool exclusive,
                      held_lock& lock, std::string& why) {
  const std::string lock_name = std::string("~vorndal-zip-") + name + ".lck";
  return lock_by_file(lock_name.c_str(), exclusive, lock, why);
}

bool may_write(const char* name, std::string& why) {
  const DWORD attributes = GetFileAttributesW(wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why = last_error_text();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    why = "is read-only";
    return false;
  }
  return true;
}

new_file::~new_file() {
  std::string why;
  remove(why);
}

bool new_file::create(const char* name, std::string& why) {
  // Delete shared: an interrupt removes it while it is open.
  const HANDLE h = CreateFileW(
      wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
      FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = last_error_text();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  name_ = name;
  buffer_.reserve(kBuffer);
  interrupt_file_made(name);
  return true;
}

bool new_file::flush(std::string& why) {
  const std::uint8_t* at = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    DWORD put = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(left, 1U << 30));
    if (!WriteFile(handle_of(handle_), at, ask, &put, nullptr) || put == 0) {
      why = last_error_text();
      return false;
    }
    at += put;
    left -= put;
    written_ += put;
  }
  buffer_.clear();
  return true;
}

bool new_file::copy_from(const held_file& from, std::uint64_t offset,
                         std::uint64_t size, std::string& why) {
  if (!flush(why)) {
    return false;
  }
  return copy_by_reads(from, offset, size, why);
}

bool new_file::take_owner_of(const held_file& /*old*/, std::string& why) {
  return flush(why);
}

bool new_file::sync(std::string& why) {
  if (!flush(why)) {
    return false;
  }
  if (!FlushFileBuffers(handle_of(handle_))) {
    why = last_error_text();
    return false;
  }
  return true;
}

place_result new_file::put_in_place(const char* name, held_file& old,
                                    std::string& why) {
  if (!flush(why)) {
    return place_result::failed;
  }
  if (!old.is_named(name)) {
    why = "was replaced while it was being rebuilt";
    return place_result::replaced_meanwhile;
  }
  // Written in place, or its owner changed its rights: the other's packet
  // stands.
  if (!old.unchanged(why)) {
    return place_result::replaced_meanwhile;
  }
  old.close();
  // Write-through: the rename is on disk when the call returns.
  if (!MoveFileExW(wide(name_.c_str()).c_str(), wide(name).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    why = last_error_text();
    return place_result::failed;
  }
  forget_interrupt();
  CloseHandle(handle_of(handle_));
  handle_ = kClosed;
  name_.clear();
  return place_result::placed;
}

// Held open without sharing but for deletion: no other file can take its
// name while it is open.
std::optional<bool> new_file::still_mine(std::string& /*why*/) const {
  return true;
}

bool new_file::remove(std::string& why) {
  if (handle_ != kClosed) {
    CloseHandle(handle_of(handle_));
    handle_ = kClosed;
  }
  if (name_.empty()) {
    return true;
  }
  forget_interrupt();
  const bool removed = DeleteFileW(wide(name_.c_str()).c_str()) ||
                       GetLastError() == ERROR_FILE_NOT_FOUND;
  if (!removed) {
    why = last_error_text();
  }
  name_.clear();
  return removed;
}

}  // namespace vorndal
