// What the Windows files of the files seam share: names in UTF-16, the
// system's text for an error.
#include "files-win32.h"

#include <windows.h>

#ifndef WC_ERR_INVALID_CHARS
#define WC_ERR_INVALID_CHARS 0x80
#endif

#include <array>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vorndal
