#include "e2e.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace e2e {

scratch_dir::scratch_dir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorndal-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool have_strace() {
  static const bool have = std::system("strace -V >/dev/null 2>&1") == 0;
  return have;
}

std::vector<std::string> inject(const std::string& spec) {
  return {"strace", "-qq", "-o", "/dev/null", "-e", "inject=" + spec};
}

run_result run_vorndal(const std::filesystem::path& dir,
                       const run_options& options) {
  scratch_dir io;
  const std::string out_path = (io / "out").string();
  const std::string err_path = (io / "err").string();

  std::vector<std::string> words = options.wrapper;
  words.push_back(VORNDAL_BIN);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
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
      _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  run_result r;
  r.max_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const bytes out = read_file(out_path);
  const bytes err = read_file(err_path);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

void write_file(const std::filesystem::path& path, const bytes& content) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(content.data()),
          static_cast<std::streamsize>(content.size()));
  if (!f) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

bytes read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

std::map<std::string, bytes> files_in(const std::filesystem::path& dir) {
  std::map<std::string, bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      const std::string target = std::filesystem::read_symlink(entry).string();
      files[name] = bytes(target.begin(), target.end());
      files[name].insert(files[name].begin(), {'-', '>', ' '});
    } else if (entry.is_directory()) {
      files[name] = bytes{'<', 'd', 'i', 'r', '>'};
    } else if (!entry.is_regular_file()) {
      files[name] = bytes{'<', 'o', 't', 'h', 'e', 'r', '>'};  // not opened
    } else {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

std::string hex(const bytes& b) {
  std::string s;
  char pair[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(pair, sizeof pair, "%02X", b[i]);
    s += (i == 0 ? "" : i % 5 == 0 ? " | " : " ");
    s += pair;
  }
  return s;
}

std::string hex(const std::map<std::string, bytes>& files) {
  std::string s;
  for (const auto& [name, content] : files) {
    // The message file is long and never changes: show its size only.
    s += name + ": " +
         (name == "MESSAGES.DAT" || name == "messages.dat"
              ? std::to_string(content.size()) + " bytes"
              : hex(content)) +
         "\n";
  }
  return s;
}

std::string banner() {
  return "\n\033[0;32m-------------------------------------------"
         "\n\033[1;31mVORNDAL - \033[36mNDX Builder by Quillfen Software"
         "\n Version \033[32m8.2\033[36m\n"
         "\n '\033[44mDon't worry... We practice safe hex...\033[40m'"
         "\n\033[0;32m-------------------------------------------\n"
         "-------------------------------------------\n\n";
}

std::string creating(unsigned conf) {
  return " \033[1;31m*\033[32m> \033[33mCreating NDX file for Conference "
         "\033[37m" +
         std::to_string(conf) + "\033[33m.\n";
}

bytes header(std::uint16_t conf, std::uint32_t blocks) {
  packet::header h;
  h.conf = conf;
  h.blocks = blocks;
  return packet::header_block(h);
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

bytes text_blocks(std::size_t n) { return bytes(n * packet::kBlock, ' '); }

}  // namespace e2e
