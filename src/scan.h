// The message file scan: walks MESSAGES.DAT header by header and hands each
// indexed message to a record sink: the memory index every mode builds.
#ifndef VORNDAL_SCAN_H
#define VORNDAL_SCAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control.h"
#include "failure.h"
#include "source.h"

namespace vorndal {

// The scan hands every indexed message to one of these.
class record_sink {
 public:
  virtual ~record_sink() = default;
  // Takes the record of the message whose header is at block b, conference
  // conf; to_user: it belongs in the personal index too; to_all: it is
  // addressed to ALL, and no one's letter; to: the header's To field, as
  // header_to gives it, valid for this call only. Returns kOk, or the
  // failure met (told on the console once per file and kind).
  virtual int take(std::uint32_t b, std::uint16_t conf, bool to_user,
                   bool to_all, std::string_view to) = 0;
};

// A failure that ended the scan, to be told once what the scan indexed is
// put where it goes: a plain run's files are made after the scan, and their
// lines still come first.
struct scan_failure {
  std::optional<failure> f;
  std::string name;
  std::string reason;
  std::uint32_t block = 0;
  // Tells it, if there is one; returns its status, or kOk.
  int tell_now();
};

// Scans a message file, named name, from its opening block to its end,
// handing each indexed message to sink by the control file's information.
// Returns the first failure met, or kOk; does not close fd. The failure
// that ends the scan is told, or with later given, left in it to tell.
int scan_messages(source& fd, const char* name, record_sink& sink,
                  const control_info& control = {},
                  scan_failure* later = nullptr);

}  // namespace vorndal

#endif  // VORNDAL_SCAN_H
