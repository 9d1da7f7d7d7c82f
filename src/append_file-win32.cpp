#include <windows.h>

#include "append_file.h"

namespace vorndal {

append_result append_to_regular_file(const char* name,
                                     std::span<const std::uint8_t> bytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction as itself rather
  // than what it points to; it is then refused as no regular file.
  const HANDLE h = CreateFileA(
      name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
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
  DWORD written = 0;
  const bool whole =
      SetFilePointerEx(h, before, nullptr, FILE_BEGIN) &&
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr) &&
      written == bytes.size();
  if (!whole) {
    // As on POSIX: a part of a record is cut back off.
    if (written > 0 && SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) {
      SetEndOfFile(h);
    }
    CloseHandle(h);
    return append_result::write_failed;
  }
  return CloseHandle(h) ? append_result::ok : append_result::close_failed;
}

}  // namespace vorndal
