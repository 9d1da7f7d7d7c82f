// Names and paths on Windows: DOS paths, names in UTF-16, a link the user
// named followed to what it points at.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "file_paths.h"
#include "files-win32.h"

namespace vorndal {

bool dos_paths() { return true; }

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
