// What the two Windows files of the files seam share.
#ifndef VORNDAL_FILES_WIN32_H
#define VORNDAL_FILES_WIN32_H

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_locking.h"

namespace vorndal {

// A name as the tool holds it (UTF-8) in UTF-16, for the system's calls.
std::wstring wide(const char* name);

// UTF-16 as UTF-8; nothing if it is no valid UTF-16 (a lone surrogate).
std::optional<std::string> utf8(std::wstring_view text);

// The system's text for the last error.
std::string last_error_text();

// Locks by a file of its own, name, deleted when the lock goes.
lock_result lock_by_file(const char* name, bool exclusive, held_lock& lock,
                         std::string& why);

}  // namespace vorndal

#endif  // VORNDAL_FILES_WIN32_H
