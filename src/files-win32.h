// What the Windows files of the files seam share.
#ifndef VORNDAL_FILES_WIN32_H
#define VORNDAL_FILES_WIN32_H

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorndal {

// A name as the tool holds it (UTF-8) in UTF-16, for the system's calls.
std::wstring wide(const char* name);

// UTF-16 as UTF-8; nothing if it is no valid UTF-16 (a lone surrogate).
std::optional<std::string> utf8(std::wstring_view text);

// The system's text for the last error.
std::string last_error_text();

// True if the error says there is no entry of that name.
inline bool is_absent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A held file's or new file's handle as the system's.
inline HANDLE handle_of(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace vorndal

#endif  // VORNDAL_FILES_WIN32_H
