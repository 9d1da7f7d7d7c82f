// The file work that differs between POSIX and Windows (files-posix.cpp,
// files-win32.cpp). A packet is someone else's zip and may hold links, FIFOs
// or devices under any of the names this tool uses: a link is never written
// through (not even a dangling one, which would create its target), a FIFO
// never waited on, and only regular files are read or written.
#ifndef VORNDAL_FILES_H
#define VORNDAL_FILES_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorndal {

// Every call here that can fail says why in its why: the system's own text
// for its error, or the tool's words where the system gave none ("is a
// link"), for the line on standard error that follows the failure's own.
// A call that succeeds leaves why as it was.

// errno's text, after a C library call that failed.
std::string errno_text();

// True where paths are DOS's: '\' separates names too, and a drive may
// stand before them ("C:").
bool dos_paths();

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

enum class probe_result { absent, present, failed };

// Whether the directory has an entry of this name, of any kind, without
// following a link or opening it; failed if that cannot be told.
probe_result probe_entry(const char* name, std::string& why);

// True if there is an entry of this name and it is a directory.
bool is_directory(const char* name);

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

// Opens an existing index file for reading, without following a link or
// waiting on a FIFO; nullptr if it cannot be opened or is no regular file,
// with regular set to whether it was one.
std::FILE* open_index_for_reading(const char* name, bool& regular,
                                  std::string& why);

// Makes every file written in the current directory durable (its data on
// disk), in as few calls as the system allows: one syncfs where Linux has
// it. False if that fails.
bool made_durable(std::string& why);

// Makes the current directory's entries durable, after renames and
// removals. False if that fails.
bool directory_made_durable(std::string& why);

enum class lock_result { held, busy, unsupported, failed };

// A lock, held until this goes; the system releases it however the process
// ends.
class held_lock {
 public:
  held_lock() = default;
  explicit held_lock(std::intptr_t handle) : handle_(handle) {}
  ~held_lock() { release(); }
  held_lock(held_lock&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)) {}
  held_lock& operator=(held_lock&& other) noexcept {
    release();
    handle_ = std::exchange(other.handle_, -1);
    return *this;
  }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  std::intptr_t handle() const { return handle_; }

 private:
  void release();
  std::intptr_t handle_ = -1;
};

// Locks the current directory into lock, exclusive for a run that writes
// and shared for one that only reads. busy: another run holds it.
lock_result lock_directory(bool exclusive, held_lock& lock, std::string& why);





// A name as the tool holds it (UTF-8 on Windows, where the command line is
// taken in UTF-16 and turned into it; on POSIX the bytes as they are) as the
// file system library's path, and back.
std::filesystem::path path_of(const std::string& text);
std::string text_of(const std::filesystem::path& path);

// A directory entry's name as such text; false for a name that has none
// (on Windows, one that is no valid UTF-16): no file this tool reads or
// writes has such a name, and it is passed over.
bool name_text(const std::filesystem::path& name, std::string& text);




// A regular file held open for reading at any offset: a packet zip, locked,
// read and checked by the handle it was opened as, never again by its name.
class held_file {
 public:
  held_file() = default;
  ~held_file() { close(); }
  held_file(held_file&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)), size_(other.size_) {}
  held_file& operator=(held_file&& other) noexcept {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    size_ = other.size_;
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
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
  std::uint64_t size_ = 0;
};

// Locks the packet zip f, under name, as lock_directory does the
// directory: on POSIX the file itself, on Windows a lock file beside it.
lock_result lock_file(const held_file& f, const char* name, bool exclusive,
                      held_lock& lock, std::string& why);

// True if the runner may write to the file name (it is not read-only for
// it); false, with why, if not.
bool may_write(const char* name, std::string& why);

enum class place_result {
  placed,              // the new file has the name; the old one is gone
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
  place_result put_in_place(const char* name, held_file& old,
                            std::string& why);
  // Removes it now; false, with why, if it cannot be.
  bool remove(std::string& why);

 private:
  // True if its name is still this file.
  bool still_mine() const;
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

// From now until the new file name is put in place or removed: an
// interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break, a
// closed console) removes it, once new_file made it, writes line on
// standard output and reason, with the signal's name after it, on standard
// error, and ends the run with 128 + the signal's number.
void remove_on_interrupt(const std::string& name, const std::string& line,
                         const std::string& reason);

// What an interrupt does from now: ends the run as the system would.
void forget_interrupt();

enum class path_kind { absent, directory, regular, link, other, failed };

// What the path the user named is, through a link at its end if it is one
// (a path the user typed is the user's choice; links inside a packet are
// never followed), with why set if it is not a directory or a regular
// file. Trailing slashes are no part of the name.
path_kind kind_of(const char* path, std::string& why);

enum class enter_result { ok, absent, link, not_directory, failed };

// ok if kind (of a path) is a directory, else why not, in why.
enter_result directory_or_why(path_kind kind, std::string& why);

// Makes the directory path the current one, through a link the user named
// (trailing slashes are no part of the name).
enter_result enter_directory(const char* path, std::string& why);

}  // namespace vorndal

#endif  // VORNDAL_FILES_H
