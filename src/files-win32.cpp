#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "files.h"
#include "format.h"

namespace vorndal {
namespace {

bool is_absent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Keeps the system's text for the last error as the reason.
void keep_last_error() {
  const DWORD error = GetLastError();
  std::array<char, 512> text{};
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' ||
                   text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  keep_reason(n > 0 ? std::string(text.data(), n)
                    : "error " + std::to_string(error));
}

}  // namespace

std::FILE* open_regular_for_reading(const char* name, bool& absent) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    absent = is_absent(GetLastError());
    keep_last_error();
    return nullptr;
  }
  absent = false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    keep_reason("is a directory");
    return nullptr;
  }
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) {
    keep_errno();
    return nullptr;
  }
  // A device name (CON, NUL, a pipe) opens as no disk file.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    keep_reason("is not a regular file");
    std::fclose(f);
    return nullptr;
  }
  return f;
}

append_result append_record(const char* name,
                            std::span<const std::uint8_t> record, open_as how) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction as itself rather
  // than what it points to; it is then refused as no regular file.
  const HANDLE h = CreateFileA(
      name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      how == open_as::new_file ? CREATE_NEW : OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    keep_last_error();
    return append_result::not_opened;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    keep_reason((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? "is a link"
                : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? "is a directory"
                    : "is not a regular file");
    CloseHandle(h);
    return append_result::not_opened;
  }
  LARGE_INTEGER before{};
  before.LowPart = info.nFileSizeLow;
  before.HighPart = static_cast<LONG>(info.nFileSizeHigh);
  if (how == open_as::existing &&
      before.QuadPart % static_cast<LONGLONG>(kRecordSize) != 0) {
    keep_reason("holds " + std::to_string(before.QuadPart) +
                " bytes, not whole 5-byte records");
    CloseHandle(h);
    return append_result::damaged;
  }
  if (how == open_as::existing && before.QuadPart > 0) {
    CloseHandle(h);
    return append_result::has_records;
  }
  DWORD written = 0;
  const bool whole =
      SetFilePointerEx(h, before, nullptr, FILE_BEGIN) &&
      WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &written,
                nullptr) &&
      written == record.size();
  if (!whole) {
    keep_last_error();
    // As on POSIX: a part of a record is cut back off, and a file made here
    // for this record is removed again.
    if (how == open_as::new_file) {
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    } else if (written > 0 &&
               SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) {
      SetEndOfFile(h);
    }
    CloseHandle(h);
    return append_result::write_failed;
  }
  if (!CloseHandle(h)) {
    keep_last_error();
    return append_result::close_failed;
  }
  return append_result::ok;
}

probe_result probe_entry(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
    return probe_result::present;
  }
  if (is_absent(GetLastError())) {
    return probe_result::absent;
  }
  keep_last_error();
  return probe_result::failed;
}

bool is_directory(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool remove_entry(const char* name) {
  if (DeleteFileA(name) || is_absent(GetLastError())) {
    return true;
  }
  keep_last_error();
  return false;
}

bool replace_entry(const char* from, const char* to) {
  // Write-through: the rename is on disk when the call returns.
  if (MoveFileExA(from, to,
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  keep_last_error();
  return false;
}

// Each new file was flushed as it was written, and each rename is written
// through; an appended record is left to the system, since flushing a
// volume needs an administrator.
bool made_durable() { return true; }
bool directory_made_durable() { return true; }

write_result write_new_file(const char* name, file_pieces pieces) {
  const HANDLE h = CreateFileA(name, GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    keep_last_error();
    return write_result::not_opened;
  }
  bool whole = true;
  for (const auto piece : pieces) {
    std::size_t at = 0;
    while (whole && at < piece.size()) {
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(piece.size() - at, 1U << 30));
      DWORD written = 0;
      whole = WriteFile(h, piece.data() + at, want, &written, nullptr) &&
              written > 0;
      at += written;
    }
  }
  // The data must be on disk before the name that is put over the old
  // file's: Windows has no call that flushes a whole directory's files.
  whole = whole && FlushFileBuffers(h);
  if (!whole) {
    keep_last_error();
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return write_result::write_failed;
  }
  if (!CloseHandle(h)) {
    keep_last_error();
    DeleteFileA(name);
    return write_result::close_failed;
  }
  return write_result::ok;
}

std::FILE* open_index_for_reading(const char* name, bool& regular) {
  regular = false;
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    keep_last_error();
    return nullptr;
  }
  if ((attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    keep_reason((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? "is a link"
                    : "is a directory");
    return nullptr;
  }
  bool absent = false;
  std::FILE* f = open_regular_for_reading(name, absent);
  regular = f != nullptr;
  return f;
}

lock_result lock_directory(bool exclusive) {
  // Windows locks no directory: a file in it, opened without sharing for a
  // run that writes (with read sharing for checks), and deleted when the
  // process ends, however it ends. Left open until then.
  const HANDLE h = CreateFileA(
      "~vorndal.lck", GENERIC_READ | (exclusive ? GENERIC_WRITE : 0) | DELETE,
      exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
          FILE_FLAG_DELETE_ON_CLOSE,
      nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    return lock_result::held;
  }
  const DWORD error = GetLastError();
  keep_last_error();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
             ? lock_result::busy
             : lock_result::failed;
}

// A packet zip needs libzip, which this build has not.
lock_result lock_file(const char*, bool) { return lock_result::unsupported; }

bool file_made_durable(const char* name) {
  const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
  if (!flushed) {
    keep_last_error();
  }
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
  }
  return flushed;
}

// Windows' own permissions are the directory's to give.
bool copy_permissions(const char*, const char*) { return true; }

path_kind kind_of(const char* path) {
  std::string name = path;
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\') &&
         name[name.size() - 2] != ':') {
    name.pop_back();
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const bool absent = is_absent(GetLastError());
    keep_last_error();
    return absent ? path_kind::absent : path_kind::failed;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    keep_reason("is a link");
    return path_kind::link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return path_kind::directory;
  }
  return path_kind::regular;
}

enter_result enter_directory(const char* path) {
  if (const enter_result r = directory_or_why(path); r != enter_result::ok) {
    return r;
  }
  if (!SetCurrentDirectoryA(path)) {
    keep_last_error();
    return enter_result::failed;
  }
  return enter_result::ok;
}

}  // namespace vorndal
