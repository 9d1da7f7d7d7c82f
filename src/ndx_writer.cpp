// The index writer: appends one record to a conference's index file.
#include <filesystem>
#include <optional>
#include <system_error>

#include "append_file.h"
#include "console.h"
#include "vorndal.h"

namespace vorndal {
namespace {

// True if the directory has an entry of this name, of whatever kind. It
// neither follows a link nor opens the entry, so a FIFO cannot block it;
// whatever the entry is, the append decides.
bool entry_exists(const char* name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

// Tests each spelling of a name in turn, upper case first: only for when
// the directory cannot be listed.
std::optional<ndx_spelling> probe_spellings(const ndx_name& upper) {
  for (ndx_spelling s = 0; s < kSpellings; ++s) {
    if (entry_exists(spell(upper, s).data())) {
      return s;
    }
  }
  return std::nullopt;
}

// Finds the file this run appends to for a conference it has not met yet,
// announcing a new one, and sets fn to its name. The directory's listing
// answers for every conference at once: what it held before the run is what
// counts, and the files this run makes are of conferences it has met. A file
// left by an earlier run in another case (a Unix unpacker's 007.ndx) is that
// conference's file: a second 007.NDX beside it would split the conference
// in two. Returns the listing's failure, if this call met it.
int look_up(std::uint16_t stupid, const ndx_name& upper, ndx_files& files,
            ndx_name& fn) {
  dir_listing& listing = files.listing();
  const int status = listing.read_once();
  std::optional<ndx_spelling> found = listing.usable()
                                          ? listing.ndx_spelling_of(stupid)
                                          : probe_spellings(upper);
  if (!found) {
    say(" \033[1;31m*\033[32m> \033[33mCreating NDX file for Conference "
        "\033[37m%u\033[33m.\n",
        static_cast<unsigned>(stupid));
    found = 0;
  }
  files.remember(stupid, *found);
  fn = spell(upper, *found);
  return status;
}

}  // namespace

bool ndx_files::known(std::uint16_t conf, ndx_name& fn) const {
  const std::uint8_t s = spelling_[conf];
  if ((s & kMet) == 0) {
    return false;
  }
  fn = spell(index_name(conference_digits(conf)),
             static_cast<ndx_spelling>(s & ~kMet));
  return true;
}

void ndx_files::remember(std::uint16_t conf, ndx_spelling s) {
  spelling_[conf] = static_cast<std::uint8_t>(kMet | s);
}

int write_ndx(std::uint32_t b, const conf_digits& c, std::uint16_t stupid,
              ndx_files& files) {
  int status = kOk;
  ndx_name fn;
  if (!files.known(stupid, fn)) {
    status = look_up(stupid, index_name(c), files, fn);
  }
  const ndx_record record = make_record(b, stupid);
  switch (append_to_regular_file(fn.data(), record)) {
    case append_result::ok:
      return status;
    case append_result::not_opened:
      say("\a\a%s cannot be opened!\n", fn.data());
      return first_failure(status, kIndexOpenFailed);
    case append_result::write_failed:
      say("Error writing output file!\a\n");
      return first_failure(status, kIndexWriteFailed);
    case append_result::close_failed:
      say("Error closing output file!\a\n");
      return first_failure(status, kIndexCloseFailed);
  }
  return status;
}

}  // namespace vorndal
