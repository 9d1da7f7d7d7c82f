// Reading on Windows: disk files only, never a device name; the packet zip
// held by a handle that shares its renaming, read at offsets.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "file_paths.h"
#include "file_reading.h"
#include "files-win32.h"

namespace vorndal {

namespace {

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

std::uint64_t size_of_file(std::FILE* f) {
  LARGE_INTEGER size{};
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::FILE* open_regular_for_reading(const char* name, bool& absent,
                                    std::string& why) {
  const DWORD attributes = GetFileAttributesW(wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    absent = is_absent(GetLastError());
    why = last_error_text();
    return nullptr;
  }
  absent = false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    why = ("is a directory");
    return nullptr;
  }
  std::FILE* f = _wfopen(wide(name).c_str(), L"rb");
  if (f == nullptr) {
    why = errno_text();
    return nullptr;
  }
  // A device name (CON, NUL, a pipe) opens as no disk file.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    why = ("is not a regular file");
    std::fclose(f);
    return nullptr;
  }
  return f;
}

std::FILE* open_index_for_reading(const char* name, bool& regular,
                                  std::string& why) {
  regular = false;
  const DWORD attributes = GetFileAttributesW(wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why = last_error_text();
    return nullptr;
  }
  if ((attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    why = ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "is a link"
                                                            : "is a directory");
    return nullptr;
  }
  bool absent = false;
  std::FILE* f = open_regular_for_reading(name, absent, why);
  regular = f != nullptr;
  return f;
}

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

}  // namespace vorndal
