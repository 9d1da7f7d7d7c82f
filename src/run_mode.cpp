#include "run_mode.h"

#include "check.h"
#include "console.h"
#include "status.h"

namespace vorndal {
namespace {

constexpr const char* kNothingReplaced =
    "Nothing was replaced: the index files are as they were.\n";

}  // namespace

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
    end = p.commit(index_, status);
  }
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
  return check_index(index_, p, status);
}

}  // namespace vorndal
