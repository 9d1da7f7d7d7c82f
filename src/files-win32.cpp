#include <io.h>
#include <windows.h>

#ifndef WC_ERR_INVALID_CHARS
#define WC_ERR_INVALID_CHARS 0x80
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_locking.h"
#include "file_paths.h"
#include "file_reading.h"
#include "file_replacing.h"
#include "files-win32.h"
#include "format.h"

namespace vorndal {

// The tool holds names as UTF-8 (the command line is taken in UTF-16 and
// turned into it): every call to the system names a file by its wide name,
// so that any letters work.
std::wstring wide(const char* name) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, name, -1, w.data(), n);
  }
  w.pop_back();  // the terminating NUL the count includes
  return w;
}

// UTF-16 as UTF-8; nothing if it is no valid UTF-16 (a lone surrogate).
std::optional<std::string> utf8(std::wstring_view text) {
  if (text.empty()) {
    return std::string();
  }
  const auto length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                          nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return std::nullopt;
  }
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                      converted.data(), size, nullptr, nullptr);
  return converted;
}

namespace {

bool is_absent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// The system's text for the last error.
std::string last_error_text() {
  const DWORD error = GetLastError();
  std::array<wchar_t, 512> text{};
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' ||
                   text[n - 1] == L' ' || text[n - 1] == L'.')) {
    --n;
  }
  std::optional<std::string> utf8_text =
      utf8(std::wstring_view(text.data(), n));
  return utf8_text && !utf8_text->empty() ? *utf8_text
                                          : "error " + std::to_string(error);
}

bool dos_paths() { return true; }

std::uint64_t size_of_file(std::FILE* f) {
  LARGE_INTEGER size{};
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

void held_lock::release() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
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

probe_result probe_entry(const char* name, std::string& why) {
  if (GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return probe_result::present;
  }
  if (is_absent(GetLastError())) {
    return probe_result::absent;
  }
  why = last_error_text();
  return probe_result::failed;
}

bool is_directory(const char* name) {
  const DWORD attributes = GetFileAttributesW(wide(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

lock_result lock_directory(bool exclusive, held_lock& lock, std::string& why) {
  return lock_by_file("~vorndal.lck", exclusive, lock, why);
}

std::filesystem::path path_of(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

std::string text_of(const std::filesystem::path& path) {
  return utf8(path.native()).value_or("");
}

bool name_text(const std::filesystem::path& name, std::string& text) {
  std::optional<std::string> converted = utf8(name.native());
  if (converted) {
    text = std::move(*converted);
  }
  return converted.has_value();
}

// Windows' own permissions are the directory's to give.

path_kind kind_of(const char* path, std::string& why) {
  std::string name = path;
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\') &&
         name[name.size() - 2] != ':') {
    name.pop_back();
  }
  const DWORD attributes = GetFileAttributesW(wide(name.c_str()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const bool absent = is_absent(GetLastError());
    why = last_error_text();
    return absent ? path_kind::absent : path_kind::failed;
  }
  DWORD kind = attributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link the user named: what it points at.
    const HANDLE h = CreateFileW(
        wide(name.c_str()).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known =
        h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (!known) {
      const bool absent = is_absent(GetLastError());
      why = last_error_text();
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
      return absent ? path_kind::absent : path_kind::failed;
    }
    CloseHandle(h);
    kind = info.dwFileAttributes;
  }
  if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return path_kind::directory;
  }
  return path_kind::regular;
}

enter_result enter_directory(const char* path, std::string& why) {
  if (const enter_result r = directory_or_why(kind_of(path, why), why);
      r != enter_result::ok) {
    return r;
  }
  if (!SetCurrentDirectoryW(wide(path).c_str())) {
    why = last_error_text();
    return enter_result::failed;
  }
  return enter_result::ok;
}

}  // namespace vorndal
