/*
 * Gives tests their scratch directories, packet bytes, strace command prefixes and the exact
 * console texts to expect. A test can write a packet into a scratch_dir, run the binary there and
 * compare files_in with a map of expected bytes; hex turns such a map into readable text when the
 * two differ. Links, directories and special files enter the map as short markers, so one
 * comparison covers them too. run_elsewhere does the whole round trip in a directory that is gone
 * when it returns. The only state kept between calls is the random generator behind the directory
 * names.
 */
#include "e2e.h"

#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>

namespace e2e {

scratch_dir::scratch_dir() {
  // Not mkdtemp, which Windows lacks: a random name, made atomically by
  // create_directory, tried again if taken.
  static std::mt19937_64 rng(std::random_device{}());
  const auto base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    char name[32];
    // The 13-character prefix, 16 hex digits and the terminating zero make 30 bytes, which fit in
    // name's 32.
    std::snprintf(name, sizeof name, "vorndal-test-%016llx",
                  static_cast<unsigned long long>(rng()));
    // create_directory returns false when the directory is there already, which leads to another
    // try; other failures, such as a missing parent folder, throw from here at once.
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

scratch_dir::~scratch_dir() {
  // The error_code form reports failure without throwing, as an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> under_strace() {
  // LeakSanitizer cannot work under ptrace; the other checks can.
  return {"strace", "-qq", "-E",
          "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
}

std::vector<std::string> inject(const std::string& fault) {
  auto words = under_strace();
  // strace writes its trace to standard error by default; sending it to /dev/null leaves that
  // stream to the tool's own reasons, which the fixture counts.
  words.insert(words.end(), {"-o", "/dev/null", "-e", "inject=" + fault});
  return words;
}

std::vector<std::string> inject_on(
    const std::string& fault, const std::vector<std::filesystem::path>& paths) {
  auto words = inject(fault);
  for (const auto& path : paths) {
    words.insert(words.end(), {"-P", path.string()});
  }
  return words;
}

std::filesystem::path utf8_path(const std::string& text) {
  // path takes char8_t text as UTF-8 on every platform, so the bytes go through a u8string first.
  return {std::u8string(text.begin(), text.end())};
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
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
  // Binary mode keeps CR LF pairs as they are on Windows. A file that cannot be opened gives empty
  // bytes, just as an empty file does.
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

files_t files_in(const std::filesystem::path& dir) {
  std::map<std::string, bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Links must be tested first because is_directory and is_regular_file follow them: a link to a
    // folder would otherwise be listed as "<dir>".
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
    // Six bytes come out as "00 00 00 82 00 | 07": no separator before the first, a bar before
    // indexes 5, 10 and so on.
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
  // The colour escapes belong to the text, since the scan test compares captured output exactly; a
  // change of wording or colour in the tool has to be made here too.
  return " \033[1;31m*\033[32m> \033[33mCreating NDX file for Conference "
         "\033[37m" +
         std::to_string(conf) + "\033[33m.\n";
}

std::string creating_personal() {
  return " \033[1;31m*\033[32m> \033[33mCreating PERSONAL.NDX.\n";
}

std::string replacing(const std::string& name) {
  return " \033[1;31m*\033[32m> \033[33mReplacing \033[37m" + name +
         "\033[33m.\n";
}

std::string removing(const std::string& name) {
  return " \033[1;31m*\033[32m> \033[33mRemoving \033[37m" + name +
         "\033[33m.\n";
}

std::string check_differs(unsigned files, unsigned conference_byte) {
  return std::to_string(files) +
         (files == 1 ? " index file differs" : " index files differ") +
         " from a rebuild's: vorndal --fresh rebuilds " +
         (files == 1 ? "it." : "them.") +
         (conference_byte == 0
              ? ""
              : " " + std::to_string(conference_byte) +
                    " more differ only in the conference byte, which readers "
                    "do not read.") +
         "\n";
}

std::string personal_dropped(unsigned records, const std::string& name) {
  return name +
         " is not trusted, as too few of its records point at "
         "letters to the user: a rebuild drops " +
         std::to_string(records) + " of them.\n";
}

std::string ended(const std::string& out) {
  return out.ends_with("\n\n") ? out : out + "\n";
}

std::string nothing_written() {
  return "Every index file was right already: nothing was written.\n";
}

std::string left_alone(const std::vector<std::string>& names) {
  // With seven names, the first five are listed and " and 2 more" follows; with exactly five,
  // nothing is added.
  constexpr std::size_t kShown = 5;
  std::string listed;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    listed += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kShown) {
    listed += " and " + std::to_string(names.size() - kShown) + " more";
  }
  const bool one = names.size() == 1;
  return std::to_string(names.size()) +
         (one ? " index file differs" : " index files differ") +
         " from a rebuild's and " + (one ? "was" : "were") + " left alone (" +
         listed + "): vorndal --fresh rebuilds " + (one ? "it" : "them") +
         ".\n";
}

std::string nothing_replaced() {
  return "Nothing was replaced: the index files are as they were.\n";
}

clean_run run_elsewhere(const std::map<std::string, bytes>& files,
                        const run_options& options) {
  const scratch_dir elsewhere;
  for (const auto& [name, content] : files) {
    write_file(elsewhere / name, content);
  }
  run_result r = run_vorndal(elsewhere.path(), options);
  // The files are read while elsewhere still exists: its destructor runs only after the returned
  // value is built.
  return {std::move(r), files_in(elsewhere.path())};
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

bytes vorndal_record(std::uint16_t conf, std::uint32_t b) {
  // For block 3 the float's bits are 0x40400000. The low two bytes are 0, the third is 0x40 and
  // the exponent 0x80 becomes 0x82, giving 00 00 40 82 and then the conference. The mask 0x7F
  // drops the exponent's lowest bit, which shares the third byte with the mantissa. Only the
  // conference's low byte is kept, so 300 is stored as 0x2C.
  const auto w = std::bit_cast<std::uint32_t>(static_cast<float>(b));
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>((w >> 16) & 0x7F),
          static_cast<std::uint8_t>(((w >> 23) & 0xFF) + 2),
          static_cast<std::uint8_t>(conf)};
}

}  // namespace e2e
