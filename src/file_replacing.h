// Replacing and syncing: new files made beside the old under names of
// their own, given their owner, made durable and put in place in one step;
// old entries removed.
// Implemented in file_replacing-posix.cpp and file_replacing-win32.cpp,
// what both share in file_replacing.cpp; every call that can fail says why
// in its why, and one that succeeds leaves why as it was.
#ifndef VORNDAL_FILE_REPLACING_H
#define VORNDAL_FILE_REPLACING_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_reading.h"

namespace vorndal {

// Removes the entry name (never a directory); true if it is gone.
bool remove_entry(const char* name, std::string& why);

// Renames from to to, replacing an entry of that name in one step: a reader
// sees the old file or the new one, never none.
bool replace_entry(const char* from, const char* to, std::string& why);

// A file's bytes, in pieces that follow one another.
using file_pieces = std::span<const std::span<const std::uint8_t>>;

// How far a write of pieces has got, after writes that may each take less
// than they were given: the spans for the next call, the rest of a piece cut
// short first.
class piece_cursor {
 public:
  explicit piece_cursor(file_pieces pieces) : pieces_(pieces) { advance(0); }
  bool done() const { return next_ == pieces_.size(); }
  // Up to most spans, in order, for one write call.
  void next(std::size_t most,
            std::vector<std::span<const std::uint8_t>>& spans) const;
  // The first n bytes of those spans were written.
  void advance(std::size_t n);

 private:
  file_pieces pieces_;
  std::size_t next_ = 0;  // the first piece not wholly written
  std::size_t done_ = 0;  // bytes of it written
};

enum class write_result { ok, not_opened, write_failed, close_failed };

// Creates name, never over an existing entry, and writes pieces into it in
// as few calls as the system allows (one, mostly). A file that could not be
// written whole is removed again.
write_result write_new_file(const char* name, file_pieces pieces,
                            std::string& why);

// Makes every file written in the current directory durable (its data on
// disk), in as few calls as the system allows: one syncfs where Linux has
// it. False if that fails.
bool made_durable(std::string& why);

// Makes the current directory's entries durable, after renames and
// removals. False if that fails.
bool directory_made_durable(std::string& why);

// True if the runner may write to the file name (it is not read-only for
// it); false, with why, if not.
bool may_write(const char* name, std::string& why);

enum class place_result {
  placed,              // the new file has the name; the old one is gone
  placed_by_rename,    // the same, by a rename after a check, where the
                       // file system cannot swap two names in one step
  placed_old_left,     // the new file has the name; the old one could not
                       // be removed from under the new one's (why says why)
  replaced_meanwhile,  // another file had been put under the name: it
                       // stays, and the new file is removed
  failed,              // the old file is as it was; the new one is removed
};

// A new packet: made beside the old one under a name of its own, never
// over an existing entry, its runner's alone from its first byte; written,
// given its owner and made durable by its handle; removed when this goes,
// unless it was put in place.
class new_file {
 public:
  new_file() = default;
  ~new_file();
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;

  bool create(const char* name, std::string& why);
  const std::string& name() const { return name_; }
  std::intptr_t handle() const { return handle_; }
  // Appends bytes, through a buffer.
  bool write(std::span<const std::uint8_t> bytes, std::string& why);
  // Appends size bytes of from at offset, in large pieces, by the system's
  // own copy where it has one.
  bool copy_from(const held_file& from, std::uint64_t offset,
                 std::uint64_t size, std::string& why);
  // How many bytes it holds.
  std::uint64_t size() const { return written_ + buffer_.size(); }
  // Writes out what the buffer holds.
  bool flush(std::string& why);
  // Gives it old's owner and group, its extended attributes and ACL, then
  // its permissions (never the setuid, setgid and sticky bits), in that
  // order: it is never open to more users than old's ACL lets in.
  bool take_owner_of(const held_file& old, std::string& why);
  // Its data on disk.
  bool sync(std::string& why);
  // Puts it in place of name, if name still holds old; what came out there
  // is checked, and put back if it was no longer old. On Windows old is
  // closed first, as no file held open can be renamed over.
  place_result put_in_place(const char* name, held_file& old, std::string& why);
  // Removes it now; false, with why, if it cannot be.
  bool remove(std::string& why);

 private:
  // Whether its name is still this file: yes, no, or, where the system
  // cannot tell, nothing, with why.
  std::optional<bool> still_mine(std::string& why) const;
  // Appends size bytes of from at offset by reads and writes.
  bool copy_by_reads(const held_file& from, std::uint64_t offset,
                     std::uint64_t size, std::string& why);
  // Big enough that a copy or a write is a few calls per megabyte.
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  std::string name_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
};

}  // namespace vorndal

#endif  // VORNDAL_FILE_REPLACING_H
