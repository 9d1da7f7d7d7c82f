// Names and paths on POSIX: entries looked at without following a link,
// the user's path entered by a descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "file_paths.h"

namespace vorndal {

namespace {

#ifdef O_PATH
constexpr int kSearch = O_PATH;
#else
constexpr int kSearch = O_RDONLY;
#endif

// Drops the trailing slashes of a path, which are no part of its name.
std::string without_trailing_slashes(const char* path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') {
    name.pop_back();
  }
  return name;
}

}  // namespace

bool dos_paths() { return false; }

probe_result probe_entry(const char* name, std::string& why) {
  struct stat st {};
  if (lstat(name, &st) == 0) {
    return probe_result::present;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return probe_result::absent;
  }
  why = errno_text();
  return probe_result::failed;
}

bool is_directory(const char* name) {
  struct stat st {};
  return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

std::filesystem::path path_of(const std::string& text) { return text; }

std::string text_of(const std::filesystem::path& path) { return path.string(); }

bool name_text(const std::filesystem::path& name, std::string& text) {
  text = name.native();
  return true;
}

path_kind kind_of(const char* path, std::string& why) {
  const std::string name = without_trailing_slashes(path);
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    why = errno_text();
    return errno == ENOENT ? path_kind::absent : path_kind::failed;
  }
  if (S_ISDIR(st.st_mode)) {
    return path_kind::directory;
  }
  if (S_ISREG(st.st_mode)) {
    return path_kind::regular;
  }
  why = S_ISFIFO(st.st_mode)                         ? "is a FIFO"
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "is a device"
        : S_ISSOCK(st.st_mode)                       ? "is a socket"
                                                     : "is not a regular file";
  return path_kind::other;
}

enter_result enter_directory(const char* path, std::string& why) {
  if (const enter_result r = directory_or_why(kind_of(path, why), why);
      r != enter_result::ok) {
    return r;
  }
  const std::string name = without_trailing_slashes(path);
  // O_DIRECTORY: what is entered is a directory, whatever changed since the
  // test; O_PATH needs no right to list it, only to pass through.
  const int fd = open(name.c_str(), kSearch | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = errno_text();
    return enter_result::failed;
  }
  const bool entered = fchdir(fd) == 0;
  if (!entered) {
    why = errno_text();
  }
  close(fd);
  return entered ? enter_result::ok : enter_result::failed;
}

}  // namespace vorndal
