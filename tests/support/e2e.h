// Running the real vorndal binary in a scratch directory, and reading back
// what it left there.
#ifndef VORNDAL_TESTS_E2E_H
#define VORNDAL_TESTS_E2E_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packet.h"

namespace e2e {

using packet::bytes;

// A fresh directory, removed with everything in it when the test ends.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

struct run_options {
  std::vector<std::string> args{};
  std::optional<std::uint64_t>
      file_size_limit{};               // RLIMIT_FSIZE, SIGXFSZ at its default
  std::vector<std::string> wrapper{};  // e.g. strace and its flags
  std::optional<std::uint64_t> open_files_limit{};         // RLIMIT_NOFILE
  std::vector<std::pair<std::string, std::string>> env{};  // variables set
  bool close_stdin = false;  // started with descriptor 0 closed (POSIX)
  std::optional<std::uint64_t> address_space_limit{};  // RLIMIT_AS, bytes
};

struct run_result {
  int status = -1;  // exit status, or -1 if the process did not exit
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the process's peak resident memory
};

// What the harness does differently on each platform (platform-posix.cpp,
// platform-win32.cpp): running the binary, and the faults and kinds of file
// that only POSIX can make.

// True on Windows: names there are case-insensitive, links need privileges,
// and there are no FIFOs, file-size limits, failing streams or strace.
bool on_windows();

// True if strace can run here: it fails chosen system calls of the real
// binary, and counts them.
bool have_strace();

// Makes a FIFO at path; false where there are none.
bool make_fifo(const std::filesystem::path& path);

// A file's owner, group, mode (with the special bits), number of names and
// identity, as POSIX tells them; nothing where there is no such thing.
struct file_facts {
  long owner = -1;
  long group = -1;
  unsigned mode = 0;
  std::uint64_t names = 0;
  std::uint64_t inode = 0;
};
std::optional<file_facts> facts_of(const std::filesystem::path& path);
// Sets them; false where that cannot be done.
bool set_owner(const std::filesystem::path& path, long owner, long group);
bool set_mode(const std::filesystem::path& path, unsigned mode);
// A user extended attribute ("user.NAME"); false, or nothing, where the
// file system keeps none.
bool set_attribute(const std::filesystem::path& path, const std::string& name,
                   const std::string& value);
std::optional<std::string> attribute_of(const std::filesystem::path& path,
                                        const std::string& name);
// Sends signal (SIGINT, SIGTERM, SIGHUP) to the vorndal running with dir as
// its current directory; false if there is none, or on Windows.
bool signal_vorndal_in(const std::filesystem::path& dir, int signal);
// True if the vorndal running with dir as its current directory is stopped
// on its way into the system call named call ("read", "syncfs",
// "rename"), as strace's delay_enter holds it; false elsewhere.
bool vorndal_held_in(const std::filesystem::path& dir, const std::string& call);

// The wrapper that runs vorndal as another user (uid and gid 5555, no
// groups), with setpriv, where dir can be reached by that user; empty, with
// why, where it cannot (no setpriv, not root, or a folder above dir only
// its owner may enter, as mktemp -d makes).
std::vector<std::string> as_another_user(const std::filesystem::path& dir,
                                         std::string& why);

// True if the tests run as root, who may give files to anyone.
bool running_as_root();

// Holds a FIFO open for reading, so that a writer's open does not fail for
// want of a reader; closes it when it goes.
class fifo_reader {
 public:
  explicit fifo_reader(const std::filesystem::path& path);
  ~fifo_reader();
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A process of its own that holds vorndal's lock on dir, exclusive or
// shared, as a run would, until it is killed (SIGKILL); where it cannot be
// made, holding() is false.
class lock_holder {
 public:
  lock_holder(const std::filesystem::path& dir, bool exclusive);
  ~lock_holder();
  lock_holder(const lock_holder&) = delete;
  lock_holder& operator=(const lock_holder&) = delete;
  bool holding() const { return pid_ > 0; }
  void kill();

 private:
  int pid_ = -1;
};

// Runs vorndal with dir as its current directory. On Windows, standard
// output is in text mode, as for every console program there: its CR LF
// line ends are read back as line feeds, and a bare line feed is marked.
run_result run_vorndal(const std::filesystem::path& dir,
                       const run_options& options = {});

// A stream that reads the first good bytes of data, then fails with an I/O
// error; nullptr where the C library cannot make one.
std::FILE* stream_failing_after(const bytes& data, std::size_t good);

// The wrapper that runs vorndal under strace, to which strace's options are
// added.
std::vector<std::string> under_strace();

// The wrapper that runs vorndal under strace with the system calls named by
// fault failed, as in "write:error=ENOSPC:when=2" (strace's -e inject=).
std::vector<std::string> inject(const std::string& fault);

// The same, for the calls on the files at paths only (strace's -P): a
// count in "when=" then counts those calls alone. A file that exists must be
// named by its absolute path, one still to be made by the name the tool
// gives it.
std::vector<std::string> inject_on(
    const std::string& fault, const std::vector<std::filesystem::path>& paths);

// A path from UTF-8 text, the tool's own for names in any letters, and
// back: on Windows a narrow string would be taken in the ANSI code page.
std::filesystem::path utf8_path(const std::string& text);
std::string utf8_text(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);

// A directory's files, by name, and their bytes.
using files_t = std::map<std::string, bytes>;

// Every regular file directly in dir, by name; symbolic links ("-> target"),
// directories ("<dir>") and anything else ("<other>", a FIFO is never
// opened) are listed with a marker instead of their content.
files_t files_in(const std::filesystem::path& dir);

// A packet's part of a run over several: its lines, ending with an empty
// line (one is added where they do not).
std::string ended(const std::string& out);

// Bytes as hex pairs, five to a group: index records line up.
std::string hex(const bytes& b);
std::string hex(const std::map<std::string, bytes>& files);

// What vorndal writes to the console.
std::string banner();
std::string creating(unsigned conf);
std::string creating_personal();
std::string replacing(const std::string& name);
std::string removing(const std::string& name);
std::string nothing_replaced();
// The last line of a run that found every file right.
std::string nothing_written();
// The plain run's line for the files it left alone, as they are named.
std::string left_alone(const std::vector<std::string>& names);
// --check's last line when files differ: how many, and how many more only
// in the conference byte.
std::string check_differs(unsigned files, unsigned conference_byte = 0);

std::string personal_dropped(unsigned records,
                             const std::string& name = "PERSONAL.NDX");

// A run in a fresh directory of its own that holds only the files given:
// what it said and every file it left there.
struct clean_run {
  run_result result;
  std::map<std::string, bytes> files;
};
clean_run run_elsewhere(const std::map<std::string, bytes>& files,
                        const run_options& options = {});

// A header block for conference conf with block count blocks.
bytes header(std::uint16_t conf, std::uint32_t blocks);

bytes concat(std::initializer_list<bytes> parts);

// The index record for the header at block b in conference conf, from the
// float's bits: the MBF exponent is IEEE's plus 2 in the top byte, the sign
// moves to bit 23 (always 0 here).
bytes vorndal_record(std::uint16_t conf, std::uint32_t b);
bytes text_blocks(std::size_t n);  // n blank blocks

}  // namespace e2e

#endif  // VORNDAL_TESTS_E2E_H
