// Appending to an index file: the part of the index writer that differs
// between POSIX and Windows (append_file-posix.cpp, append_file-win32.cpp).
#ifndef VORNDAL_APPEND_FILE_H
#define VORNDAL_APPEND_FILE_H

#include <cstdint>
#include <span>

namespace vorndal {

enum class append_result { ok, not_opened, write_failed, close_failed };

// Appends bytes to the regular file name in the current directory, creating
// it when absent. A packet is someone else's zip and may hold links, FIFOs
// or devices under index file names: a link is never followed (not even a
// dangling one, which would create its target), a FIFO never waited on, and
// anything but a regular file gives not_opened with nothing written. After
// write_failed the file is as long as it was before.
append_result append_to_regular_file(const char* name,
                                     std::span<const std::uint8_t> bytes);

}  // namespace vorndal

#endif  // VORNDAL_APPEND_FILE_H
