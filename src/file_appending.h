// Appending records to an index file, a whole record a write, never
// through a link.
// Implemented in files-posix.cpp and files-win32.cpp (held_files-*.cpp for
// a packet zip's); every call that can fail says why in its why, and one
// that succeeds leaves why as it was.
#ifndef VORNDAL_FILE_APPENDING_H
#define VORNDAL_FILE_APPENDING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

namespace vorndal {

enum class append_result {
  ok,
  not_opened,    // cannot be opened, or no regular file; nothing written
  damaged,       // holds part of a record; nothing written
  has_records,   // was there before the run with records; nothing written
  write_failed,  // the file is as long as it was before
  close_failed,
};

// How an index file is opened for appending.
enum class open_as {
  new_file,  // created here, never over an existing entry; removed again if
             // its first record cannot be written
  existing,  // the run's first open of a file that was there before: it must
             // be a regular file, and empty, or nothing is appended
  again,     // a later open of a file this run has checked or created
};

// An index file in the current directory held open for appending, a record
// a write, so that a run stopped at any moment leaves whole records.
class append_file {
 public:
  append_file() = default;
  ~append_file();
  append_file(append_file&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)),
        made_(std::exchange(other.made_, false)) {}
  append_file& operator=(append_file&& other) noexcept;
  append_file(const append_file&) = delete;
  append_file& operator=(const append_file&) = delete;

  bool is_open() const { return handle_ != kClosed; }
  // Opens name as how says. Returns ok, or not_opened, damaged or
  // has_records, with the file closed.
  append_result open(const char* name, open_as how, std::string& why);
  // Appends record in one write. On write_failed the file is as long as it
  // was, or gone if this open made it and nothing was written to it yet,
  // and it is closed.
  append_result append(const char* name, std::span<const std::uint8_t> record,
                       std::string& why);
  // ok, or close_failed.
  append_result close(std::string& why);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  bool made_ = false;  // created by this open, nothing written yet
};

// How many index files a run may hold open at once, beside the few other
// files it uses: what the process's limit of open files leaves.
std::size_t open_files_allowed();

}  // namespace vorndal

#endif  // VORNDAL_FILE_APPENDING_H
