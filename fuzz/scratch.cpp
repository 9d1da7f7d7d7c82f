/*
 * Keeps one temporary working directory per process and reuses it for every input;
 * enter_scratch_dir must come before clear_scratch_dir, which deletes whatever the current
 * directory holds.
 */
#include "scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {
namespace {

namespace fs = std::filesystem;

fs::path scratch;

void remove_scratch() {
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

}  // namespace

void enter_scratch_dir(const char* prefix) {
  if (!scratch.empty()) {
    return;
  }
  std::string tmpl =
      (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp fills in the X's inside tmpl itself, so chdir and scratch both get the real name.
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0 ||
      std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fprintf(stderr, "cannot set up a scratch directory\n");
    std::abort();
  }
  scratch = tmpl;
  std::atexit(remove_scratch);
}

void clear_scratch_dir() {
  for (const auto& entry : fs::directory_iterator(".")) {
    fs::remove_all(entry.path());
  }
}

}  // namespace fuzz
