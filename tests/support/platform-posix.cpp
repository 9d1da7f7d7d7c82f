// The test harness on POSIX: running the binary, and the faults only POSIX
// can make.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e.h"

namespace e2e {

bool on_windows() { return false; }

bool have_strace() {
  // The static runs the probe once per test process; later calls reuse its answer.
  static const bool have = std::system("strace -V >/dev/null 2>&1") == 0;
  return have;
}

bool make_fifo(const std::filesystem::path& path) {
  return mkfifo(path.c_str(), 0644) == 0;
}

std::optional<file_facts> facts_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat describes a symbolic link itself, where stat would describe its target.
  if (lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  return file_facts{static_cast<long>(st.st_uid), static_cast<long>(st.st_gid),
                    static_cast<unsigned>(st.st_mode & 07777),
                    static_cast<std::uint64_t>(st.st_nlink),
                    static_cast<std::uint64_t>(st.st_ino)};
}

bool set_owner(const std::filesystem::path& path, long owner, long group) {
  // An owner or group of -1 leaves that one unchanged, as chown defines it.
  return chown(path.c_str(), static_cast<uid_t>(owner),
               static_cast<gid_t>(group)) == 0;
}

bool set_mode(const std::filesystem::path& path, unsigned mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool set_attribute(const std::filesystem::path& path, const std::string& name,
                   const std::string& value) {
  return setxattr(path.c_str(), ("user." + name).c_str(), value.data(),
                  value.size(), 0) == 0;
}

std::optional<std::string> attribute_of(const std::filesystem::path& path,
                                        const std::string& name) {
  // getxattr fails when the value is longer than this buffer, so one over 256 bytes gives nothing,
  // as a missing attribute does.
  std::string value(256, '\0');
  const ssize_t n = getxattr(path.c_str(), ("user." + name).c_str(),
                             value.data(), value.size());
  if (n < 0) {
    return std::nullopt;
  }
  value.resize(static_cast<std::size_t>(n));
  return value;
}

bool running_as_root() { return geteuid() == 0; }

std::vector<std::string> as_another_user(const std::filesystem::path& dir,
                                         std::string& why) {
  if (!running_as_root()) {
    why = "running as another user needs root";
    return {};
  }
  std::vector<std::string> wrapper = {"setpriv", "--reuid=5555", "--regid=5555",
                                      "--clear-groups"};
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) {
    why = "needs setpriv (util-linux) to run as another user";
    return {};
  }
  // The probe enters dir as the other user, which tests every folder above it as well. The path
  // comes after the script, so sh hands it over as $0.
  const std::string probe =
      "setpriv --reuid=5555 --regid=5555 --clear-groups "
      "sh -c 'cd \"$0\"' '" +
      dir.string() + "' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) {  // NOLINT(cert-env33-c)
    why = "another user cannot reach " + dir.string() +
          " (a folder above it is its owner's alone)";
    return {};
  }
  return wrapper;
}

namespace {

// The process of the vorndal running with dir as its current directory, or
// -1.
int vorndal_in(const std::filesystem::path& dir) {
  std::error_code ec;
  // The exe and cwd links under /proc hold resolved paths, so both sides are made canonical before
  // comparing. Matching exe also tells vorndal from a strace wrapper, which shares its current
  // directory.
  const auto binary = std::filesystem::canonical(VORNDAL_BIN, ec);
  const auto where = std::filesystem::canonical(dir, ec);
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    // A process may end during the walk; its links then fail into this error code instead of
    // throwing.
    std::error_code ignored;
    if (std::filesystem::read_symlink(e.path() / "exe", ignored) == binary &&
        std::filesystem::read_symlink(e.path() / "cwd", ignored) == where) {
      return std::stoi(e.path().filename().string());
    }
  }
  return -1;
}

}  // namespace

bool signal_vorndal_in(const std::filesystem::path& dir, int signal) {
  const int pid = vorndal_in(dir);
  // The test on pid matters: kill with -1 would signal every process the tests may signal.
  return pid > 0 && ::kill(pid, signal) == 0;
}

bool vorndal_held_in(const std::filesystem::path& dir,
                     const std::string& call) {
  const long number = call == "read"     ? SYS_read
                      : call == "syncfs" ? SYS_syncfs
                      : call == "rename" ? SYS_rename
                      : call == "fsync"  ? SYS_fsync
                                         : -1;
  const int pid = vorndal_in(dir);
  if (pid <= 0 || number < 0) {
    return false;
  }
  // The first field is the number of the system call the process is blocked in. For a running
  // process it is the word "running", so the extraction fails and the answer is false.
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long in = -1;
  return (f >> in) && in == number;
}

fifo_reader::fifo_reader(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}

fifo_reader::~fifo_reader() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// The child takes the lock, then sends one byte through the pipe, so the constructor returns only
// once the lock is held or has failed. A failed pipe or fork leaves pid_ at -1.
lock_holder::lock_holder(const std::filesystem::path& dir, bool exclusive) {
  int ready[2];
  if (pipe(ready) != 0) {
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      _exit(1);
    }
    const char byte = 'L';
    if (write(ready[1], &byte, 1) != 1) {
      _exit(1);
    }
    // The child must stay alive with fd open, since the lock lasts as long as that descriptor;
    // pause returns after a handled signal, hence the loop.
    for (;;) {
      pause();
    }
  }
  // The parent's write end has to be closed before the read: otherwise a child that exits without
  // sending its byte would never show as end of file, and the read would hang.
  close(ready[1]);
  char byte = 0;
  const bool locked = pid > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (pid > 0 && !locked) {
    waitpid(pid, nullptr, 0);
  }
  pid_ = locked ? pid : -1;
}

lock_holder::~lock_holder() { kill(); }

void lock_holder::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Waiting reaps the child and makes sure its descriptors, and the lock with them, are gone
    // before this returns. Resetting pid_ then makes the destructor's call do nothing.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

run_result run_vorndal(const std::filesystem::path& dir,
                       const run_options& options) {
  // The captured output goes to a directory of its own, so it never appears among the files a test
  // finds in dir.
  scratch_dir io;
  const std::string out_path = (io / "out").string();
  const std::string err_path = (io / "err").string();

  std::vector<std::string> words = options.wrapper;
  words.push_back(VORNDAL_BIN);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until execvp.
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) {
      // 126 tells that the setup failed and 127, below, that the program could not be started, as
      // shells do.
      _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.close_stdin) {
      close(0);
    }
    unsetenv("NO_COLOR");  // the texts as they are, unless asked
    // Set after NO_COLOR is cleared, so a test can still ask for it through env.
    for (const auto& [name, value] : options.env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit,
                         *options.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.open_files_limit) {
      const rlimit limit{*options.open_files_limit, *options.open_files_limit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.file_size_limit) {
      // Its default end, which the tool itself must turn into a failed write.
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Limits and environment pass through exec, so a wrapper such as strace gets them too and
    // hands them on. execvp finds the wrapper by name on PATH.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  run_result r;
  r.max_rss_kib = usage.ru_maxrss;
  // A process ended by a signal has no exit status and is reported as -1.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const bytes out = read_file(out_path);
  const bytes err = read_file(err_path);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

namespace {

struct failing_source {
  bytes data;
  std::size_t good;  // bytes delivered before the error
  std::size_t pos = 0;
};

ssize_t read_then_fail(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<failing_source*>(cookie);
  // With 640 bytes of data and good at 200, the first large read gives 200 bytes and the next
  // fails with EIO. With good at 640 or more, the data ends in a plain end of file instead.
  const std::size_t end = std::min(s->good, s->data.size());
  if (s->pos >= end) {
    if (s->pos < s->data.size()) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  const std::size_t n = std::min(size, end - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

// Closing the stream calls this, so the stream owns its failing_source.
int release(void* cookie) {
  delete static_cast<failing_source*>(cookie);
  return 0;
}

}  // namespace

std::FILE* stream_failing_after(const bytes& data, std::size_t good) {
  cookie_io_functions_t io{};
  io.read = read_then_fail;
  io.close = release;
  auto* source = new failing_source{data, good};
  std::FILE* f = fopencookie(source, "rb", io);
  if (f == nullptr) {
    // No stream was made, so release will never run and the source is freed here.
    delete source;
  }
  return f;
}

}  // namespace e2e
