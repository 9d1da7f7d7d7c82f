// Replacing on Windows: new files made by CREATE_NEW and flushed as they
// are written, renames written through; the new packet put in place once
// the old handle is closed (no file held open can be renamed over), taking
// the directory's ACL as any new file does; an interrupt removes it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_reading.h"
#include "file_replacing.h"
#include "files-win32.h"
#include "interrupts.h"

namespace vorndal {

bool remove_entry(const char* name, std::string& why) {
  if (DeleteFileW(wide(name).c_str()) || is_absent(GetLastError())) {
    return true;
  }
  why = last_error_text();
  return false;
}

bool replace_entry(const char* from, const char* to, std::string& why) {
  // Write-through: the rename is on disk when the call returns.
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  why = last_error_text();
  return false;
}

// Each new file was flushed as it was written, and each rename is written
// through: nothing is left to flush, which for a whole volume would need an
// administrator.
bool made_durable(std::string& /*why*/) { return true; }
bool directory_made_durable(std::string& /*why*/) { return true; }

write_result write_new_file(const char* name, file_pieces pieces,
                            std::string& why) {
  const HANDLE h =
      CreateFileW(wide(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = last_error_text();
    return write_result::not_opened;
  }
  bool whole = true;
  piece_cursor cursor(pieces);
  std::vector<std::span<const std::uint8_t>> spans;
  while (whole && !cursor.done()) {
    cursor.next(1, spans);
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(spans[0].size(), 1U << 30));
    DWORD written = 0;
    whole =
        WriteFile(h, spans[0].data(), want, &written, nullptr) && written > 0;
    cursor.advance(written);
  }
  // The data must be on disk before the name that is put over the old
  // file's: Windows has no call that flushes a whole directory's files.
  whole = whole && FlushFileBuffers(h);
  if (!whole) {
    why = last_error_text();
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return write_result::write_failed;
  }
  if (!CloseHandle(h)) {
    why = last_error_text();
    DeleteFileW(wide(name).c_str());
    return write_result::close_failed;
  }
  return write_result::ok;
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
