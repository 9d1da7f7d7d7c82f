#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "files.h"
#include "format.h"

namespace vorndal {
namespace {

bool is_absent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::FILE* open_regular_for_reading(const char* name, bool& absent) {
  const DWORD attributes = GetFileAttributesA(name);
  absent = attributes == INVALID_FILE_ATTRIBUTES && is_absent(GetLastError());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) {
    return nullptr;
  }
  // A device name (CON, NUL, a pipe) opens as no disk file.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (GetFileType(h) != FILE_TYPE_DISK) {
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
    return append_result::not_opened;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return append_result::not_opened;
  }
  LARGE_INTEGER before{};
  before.LowPart = info.nFileSizeLow;
  before.HighPart = static_cast<LONG>(info.nFileSizeHigh);
  if (how == open_as::existing &&
      before.QuadPart % static_cast<LONGLONG>(kRecordSize) != 0) {
    CloseHandle(h);
    return append_result::damaged;
  }
  DWORD written = 0;
  const bool whole =
      SetFilePointerEx(h, before, nullptr, FILE_BEGIN) &&
      WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &written,
                nullptr) &&
      written == record.size();
  if (!whole) {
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
  return CloseHandle(h) ? append_result::ok : append_result::close_failed;
}

probe_result probe_entry(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
    return probe_result::present;
  }
  return is_absent(GetLastError()) ? probe_result::absent
                                   : probe_result::failed;
}

bool is_directory(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool remove_entry(const char* name) {
  return DeleteFileA(name) || is_absent(GetLastError());
}

bool replace_entry(const char* from, const char* to) {
  // Write-through: the rename is on disk when the call returns.
  return MoveFileExA(from, to,
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return write_result::write_failed;
  }
  if (!CloseHandle(h)) {
    DeleteFileA(name);
    return write_result::close_failed;
  }
  return write_result::ok;
}

std::FILE* open_index_for_reading(const char* name, bool& regular) {
  regular = false;
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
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
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
             ? lock_result::busy
             : lock_result::failed;
}

enter_result enter_directory(const char* path) {
  std::string name = path;
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\') &&
         name[name.size() - 2] != ':') {
    name.pop_back();
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return is_absent(GetLastError()) ? enter_result::absent
                                     : enter_result::failed;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return enter_result::link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return enter_result::not_directory;
  }
  return SetCurrentDirectoryA(name.c_str()) ? enter_result::ok
                                            : enter_result::failed;
}

}  // namespace vorndal
