// Reading: only regular files, a link never written through, a FIFO never
// waited on; a packet zip held open and read by its handle.
// Implemented in file_reading-posix.cpp and file_reading-win32.cpp,
// what both share in file_reading.cpp; every call that can fail says why
// in its why, and one that succeeds leaves why as it was.
#ifndef VORNDAL_FILE_READING_H
#define VORNDAL_FILE_READING_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vorndal {

// Opens a regular file for reading in binary mode; a link is followed, since
// reading through one harms nothing. Returns nullptr if it cannot be opened
// or is no regular file, with absent set if there is no entry of that name.
std::FILE* open_regular_for_reading(const char* name, bool& absent,
                                    std::string& why);

// True if the regular file name begins as a zip does, with a local header
// ("PK\3\4"): a packet zip, or one cut short.
bool begins_as_zip(const char* name);

// The size of an open regular file; 0 if it cannot be told.
std::uint64_t size_of_file(std::FILE* f);

// Opens an existing index file for reading, without following a link or
// waiting on a FIFO; nullptr if it cannot be opened or is no regular file,
// with regular set to whether it was one.
std::FILE* open_index_for_reading(const char* name, bool& regular,
                                  std::string& why);

// A regular file held open for reading at any offset: a packet zip, locked,
// read and checked by the handle it was opened as, never again by its name.
class held_file {
 public:
  held_file() = default;
  ~held_file() { close(); }
  held_file(held_file&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)),
        size_(other.size_),
        stamp_(other.stamp_) {}
  held_file& operator=(held_file&& other) noexcept {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    size_ = other.size_;
    stamp_ = other.stamp_;
    return *this;
  }
  held_file(const held_file&) = delete;
  held_file& operator=(const held_file&) = delete;

  // Opens name, a regular file: no link is followed, no FIFO waited on.
  bool open(const char* name, std::string& why);
  bool is_open() const { return handle_ != kClosed; }
  void close();
  std::uint64_t size() const { return size_; }
  // Reads size bytes at offset into to; false, with why, if it cannot read
  // them all.
  bool read_at(std::uint64_t offset, std::uint8_t* to, std::size_t size,
               std::string& why) const;
  // How many names (hard links) it has; 1 where that is unknown.
  std::uint64_t names() const;
  // True if name is still this file (not another put in its place).
  bool is_named(const char* name) const;
  // True if nothing changed it since it was opened: its size, its last
  // write and its change time (a write in place, a new owner or mode) are
  // as they were; false, with why, if anything did or it cannot be told.
  bool unchanged(std::string& why) const;
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  std::uint64_t size_ = 0;
  // Its size, last write and change time when opened, as the system
  // counts them.
  std::array<std::int64_t, 3> stamp_{};
};

}  // namespace vorndal

#endif  // VORNDAL_FILE_READING_H
