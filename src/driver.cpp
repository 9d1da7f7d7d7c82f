#include "driver.h"

#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "console.h"
#include "failure.h"
#include "memory_index.h"
#include "ndx_names.h"
#include "plan.h"
#include "scan.h"
#include "status.h"

namespace vorndal {
namespace {

// Takes the packet's lock before anything is read: one run that writes at a
// time, checks beside each other but never beside a rebuild. Returns kOk,
// or kBusy after a line that says another run has it. Where the file system
// cannot lock, a line says so and the run goes on.
int lock_packet(packet& p, bool exclusive) {
  std::string why;
  switch (p.lock(exclusive, why)) {
    case lock_result::held:
      return kOk;
    case lock_result::busy:
      return tell(failure::busy, p.shown(),
                  why.empty() ? "locked by another run" : why);
    case lock_result::unsupported:
    case lock_result::failed:
      say("This packet cannot be locked: another run could work on it at "
          "the same time.\n");
      return kOk;
  }
  return kOk;
}

// Feeds one control file's lines to take until it has what it needs; found
// tells whether the packet has the file. Returns kOk, or kControlUnreadable
// after a line if it cannot be read.
template <class Take>
int read_lines(packet& p, packet_file which, bool& found, Take take) {
  const opened_file opened = p.open_file(which);
  const std::unique_ptr<source>& in = opened.in;
  const std::string& name = opened.name;
  found = in != nullptr || !opened.absent;
  if (in == nullptr) {
    return opened.absent ? kOk
                         : tell(failure::control_unread, name, opened.why);
  }
  line_reader lines(*in);
  while (const auto line = lines.next()) {
    if (!take(*line)) {
      break;
    }
  }
  if (lines.failed()) {
    return tell(failure::control_unread, name, in->reason());
  }
  if (!in->close()) {
    return tell(failure::control_unread, name, in->reason());
  }
  return kOk;
}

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

}  // namespace

int read_control(packet& p, control_info& control) {
  control_parser parser(control);
  bool found = false;
  int status =
      read_lines(p, packet_file::control, found,
                 [&](std::string_view line) { return parser.take(line); });
  if (status != kOk || !found) {
    control = control_info{};
    return status;
  }
  control.present = true;
  status =
      read_lines(p, packet_file::toreader, found, [&](std::string_view line) {
        if (const auto alias = alias_of(line)) {
          set_name(control.alias, *alias);
          return false;
        }
        return true;
      });
  if (status != kOk) {
    control.alias = user_name{};
  }
  return status;
}

int build_ndx(packet& p, run_mode& mode) {
  if (const int status = lock_packet(p, mode.writes()); status != kOk) {
    return status;
  }
  opened_file messages = p.open_file(packet_file::messages);
  int status = messages.status;
  const std::unique_ptr<source> in = std::move(messages.in);
  const std::string& name = messages.name;
  if (in == nullptr && p.is_no_packet()) {
    status =
        first_failure(status, tell(failure::not_a_zip, name, messages.why));
    p.hint_no_packet();
    return status;
  }
  if (in == nullptr) {
    status = first_failure(status,
                           tell(failure::no_message_file, name, messages.why));
    if (messages.absent) {
      p.hint_no_message_file();
    }
    return mode.abandon(status);
  }
  // What the packet holds before anything is written, once.
  status = first_failure(status, p.list());
  if (mode.writes()) {
    p.remove_leftovers();
  } else {
    p.tell_leftovers();
  }
  control_info control;
  status = first_failure(status, read_control(p, control));
  // The memory index asks for memory as the records come, and for a buffer
  // before the first file is written: a packet too large for the machine
  // fails there, before anything is replaced.
  try {
    memory_index index;
    take_packet_personal(p, index.packet_letters());
    if (control.present) {
      index.show_letters_of(&control.shown);
    }
    scan_failure ended;
    status = first_failure(
        status, scan_messages(*in, name.c_str(), index, control, &ended));
    // The one plan of the run, made from the listing and the rebuild.
    rebuilt_index rebuild;
    std::optional<index_plan> plan;
    if (mode.plans(status)) {
      rebuild = rebuilt_files(index);
      plan = p.plan(rebuild.files);
    }
    const scanned_packet run{p, index, plan ? &*plan : nullptr,
                             index.slots_met(), name};
    status = first_failure(status, mode.scanned(run, ended));
    if (!in->close()) {
      status = first_failure(
          status, tell(failure::message_file_close, name, in->reason()));
    }
    return mode.finish(run, status);
  } catch (const std::bad_alloc&) {
    return mode.abandon(tell(failure::no_memory, p.shown(),
                             std::generic_category().message(ENOMEM)));
  }
}

}  // namespace vorndal
