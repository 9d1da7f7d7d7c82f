// The index writer: appends one record to a conference's index file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "dir_lookup.h"
#include "vorndal.h"

namespace vorndal {
namespace {

// The name's last three characters are the letters N, D and X.
constexpr std::size_t kLetters = 3;

std::size_t name_length(const ndx_name& fn) {
  return std::string_view(fn.data()).size();
}

// Opens and closes a file at once: the classic existence test.
bool can_open_for_reading(const char* name) {
  std::FILE* probe = std::fopen(name, "rb");
  if (probe == nullptr) {
    return false;
  }
  std::fclose(probe);
  return true;
}

// Finds the file this run appends to for a conference it has not met yet,
// announcing a new one. A file left by an earlier run in another case (a Unix
// unpacker's 007.ndx) is that conference's file: a second 007.NDX beside it
// would split the conference in two.
ndx_name look_up(const ndx_name& upper, std::uint16_t stupid) {
  if (can_open_for_reading(upper.data())) {
    return upper;
  }
  if (const auto found = find_entry_any_case(upper.data())) {
    ndx_name fn{};
    found->copy(fn.data(), fn.size() - 1);
    return fn;
  }
  std::printf(
      " \033[1;31m*\033[32m> \033[33mCreating NDX file for Conference "
      "\033[37m%u\033[33m.\n",
      static_cast<unsigned>(stupid));
  return upper;
}

// Cuts off the part of a record that a failed write left at the end of a
// file, so that its records stay on 5-byte boundaries.
void cut_back(const char* name, std::size_t written) {
  std::error_code ec;
  const std::filesystem::path path(name);
  if (written == 0 || !std::filesystem::is_regular_file(path, ec)) {
    return;
  }
  const auto now = std::filesystem::file_size(path, ec);
  if (!ec && now >= written) {
    std::filesystem::resize_file(path, now - written, ec);
  }
}

}  // namespace

bool ndx_files::known(std::uint16_t conf, ndx_name& fn) const {
  const std::uint8_t s = spelling_[conf];
  if ((s & kMet) == 0) {
    return false;
  }
  fn = index_name(conference_digits(conf));
  const std::size_t first = name_length(fn) - kLetters;
  for (std::size_t i = 0; i < kLetters; ++i) {
    if (s & (1u << i)) {
      fn[first + i] = static_cast<char>(fn[first + i] - 'A' + 'a');
    }
  }
  return true;
}

void ndx_files::remember(std::uint16_t conf, const ndx_name& fn) {
  std::uint8_t s = kMet;
  const std::size_t first = name_length(fn) - kLetters;
  for (std::size_t i = 0; i < kLetters; ++i) {
    if (fn[first + i] >= 'a' && fn[first + i] <= 'z') {
      s = static_cast<std::uint8_t>(s | (1u << i));
    }
  }
  spelling_[conf] = s;
}

int write_ndx(std::uint32_t b, const conf_digits& c, std::uint16_t stupid,
              ndx_files& files) {
  ndx_name fn;
  if (!files.known(stupid, fn)) {
    fn = look_up(index_name(c), stupid);
    files.remember(stupid, fn);
  }

  std::FILE* dum2 = std::fopen(fn.data(), "a+b");
  if (dum2 == nullptr) {
    std::printf("\a\a%s cannot be opened!\n", fn.data());
    return kIndexOpenFailed;
  }
  // Unbuffered: the record goes out in one write, and a short count says
  // exactly how much of it reached the file.
  std::setvbuf(dum2, nullptr, _IONBF, 0);
  const ndx_record record = make_record(b, stupid);
  const std::size_t written =
      std::fwrite(record.data(), 1, record.size(), dum2);
  if (written != record.size()) {
    std::fclose(dum2);
    cut_back(fn.data(), written);
    std::printf("Error writing output file!\a\n");
    return kIndexWriteFailed;
  }
  if (std::fclose(dum2) != 0) {
    std::printf("Error closing output file!\a\n");
    return kIndexCloseFailed;
  }
  return kOk;
}

}  // namespace vorndal
