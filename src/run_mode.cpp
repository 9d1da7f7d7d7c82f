#include "run_mode.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "console.h"
#include "status.h"

namespace vorndal {
namespace {

constexpr const char* kNothingReplaced =
    "Nothing was replaced: the index files are as they were.\n";

// Reads the packet's own personal index, if it has one.
void take_packet_personal(packet& p, packet_personal& letters) {
  const index_file* own = p.own_file(kPersonalSlot);
  if (own == nullptr || own->kind != entry_kind::regular) {
    return;
  }
  std::string why;
  const std::unique_ptr<source> in = p.open_index(*own, why);
  if (in == nullptr) {
    return;  // a check tells it; a rebuild replaces it
  }
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 4096> buffer;
  std::size_t n = 0;
  while ((n = in->read(buffer.data(), buffer.size())) > 0) {
    bytes.insert(bytes.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (!in->failed()) {
    letters.take_file(bytes);
  }
}

// Says how many of the packet's personal records a rebuild drops, when the
// file was not trusted.
void say_personal_dropped(const memory_index& index) {
  if (const auto dropped = index.packet_letters().dropped()) {
    say("PERSONAL.NDX is not trusted, as too few of its records point at "
        "letters to the user: a rebuild drops %llu of them.\n",
        static_cast<unsigned long long>(*dropped));
  }
}

}  // namespace

void append_mode::start(packet& p) {
  take_packet_personal(p, appender_.packet_letters());
}

void rebuild_mode::start(packet& p) {
  p.remove_leftovers();
  take_packet_personal(p, index_.packet_letters());
}

void check_mode::start(packet& p) {
  take_packet_personal(p, index_.packet_letters());
}

// The empty line ends the index files' lines.
int append_mode::scanned() {
  const int status = appender_.scanned();
  say("\n");
  return status;
}

int append_mode::abandon(int status) {
  return first_failure(status, appender_.close_files());
}

int append_mode::finish(packet& /*p*/, int status) {
  return first_failure(status, appender_.finish());
}

// The index files' lines, the commit's among them, end with the empty line;
// what became of the packet's index comes after it.
int rebuild_mode::finish(packet& p, int status) {
  commit_end end = commit_end::nothing_replaced;
  if (status == kOk) {
    say_personal_dropped(index_);
    end = p.commit(index_, status);
  }
  end_ = end;
  say("\n");
  switch (end) {
    case commit_end::unchanged:
      say("Every index file was right already: nothing was written.\n");
      break;
    case commit_end::done:
      break;
    case commit_end::nothing_replaced:
      say(kNothingReplaced);
      break;
    case commit_end::partly_replaced:
      say("Not every index file was replaced: run vorndal --fresh again.\n");
      break;
  }
  return status;
}

int rebuild_mode::abandon(int status) {
  say(kNothingReplaced);
  return status;
}

int check_mode::finish(packet& p, int status) {
  if (status == kOk || status == kControlUnreadable) {
    say_personal_dropped(index_);
  }
  return check_index(index_, p, status);
}

}  // namespace vorndal
