#include <io.h>
#include <windows.h>

#include <cstdio>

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
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace vorndal
