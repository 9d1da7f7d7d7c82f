// What a run does with the scan's records, chosen once, on the command line:
// make the files that are missing there and name the ones that differ (the
// plain run in a directory),
// rebuild the whole index (--fresh, and every run on a packet zip), or
// compare the index there with a rebuild's (--check). The driver scans into
// one memory index and makes the one plan; each mode says what kind of lock
// it takes, whether it needs the plan, and carries out its end, whether the
// scan got through or not.
#ifndef VORNDAL_RUN_MODE_H
#define VORNDAL_RUN_MODE_H

#include <span>
#include <string_view>

#include "fill.h"
#include "memory_index.h"
#include "ndx_names.h"
#include "packet_dir.h"
#include "plan.h"
#include "qwk_packet.h"
#include "scan.h"
#include "status.h"

namespace vorndal {

// What the driver hands the mode once the scan is over: the packet, the
// rebuild (its personal letters among it), the run's one plan if the mode
// asked for one, and the order the scan met the slots in.
struct scanned_packet {
  packet& p;
  const memory_index& index;
  const index_plan* plan;
  std::span<const ndx_slot> order;
  std::string_view messages;  // the message file's name, as found
};

class run_mode {
 public:
  virtual ~run_mode() = default;
  // True if the run writes: its lock is exclusive, else shared.
  virtual bool writes() const = 0;
  // True if the run, whose scan ended with status, needs the plan for what
  // it does next.
  virtual bool plans(int status) const = 0;
  // The scan is over; the message file is still to be closed. ended tells
  // the failure that ended the scan, if any: the mode calls it once what
  // was indexed is where its lines say. Returns the status of what the mode
  // did then.
  virtual int scanned(const scanned_packet& /*run*/, scan_failure& ended) {
    ended.tell_now();
    return kOk;
  }
  // The run's end after the scan, whose status is status. Returns the
  // run's exit status.
  virtual int finish(const scanned_packet& run, int status) = 0;
  // The run's end when there was no scan (no message file) or it was cut
  // off (no memory). Returns status.
  virtual int abandon(int status) = 0;
  // After the run: whether it changed the index (a rebuild that found
  // every file right already did not).
  virtual bool changed() const { return writes(); }
};

// The plain run in a directory: once the scan is over, whatever its end,
// the files that are missing or empty are made whole, the ones that hold
// records left as they are, and the run's verdict is the plan's: the files
// it names are the ones --check names.
class plain_mode final : public run_mode {
 public:
  bool writes() const override { return true; }
  bool plans(int /*status*/) const override { return true; }
  int scanned(const scanned_packet& run, scan_failure& ended) override;
  int finish(const scanned_packet& run, int status) override;
  int abandon(int status) override { return status; }
  bool changed() const override { return result_.wrote; }

 private:
  fill_result result_;
};

// A rebuild: the whole index put in place, only once the scan has
// succeeded.
class rebuild_mode final : public run_mode {
 public:
  bool writes() const override { return true; }
  bool plans(int status) const override { return status == kOk; }
  int finish(const scanned_packet& run, int status) override;
  int abandon(int status) override;
  bool changed() const override {
    return end_ == commit_end::done || end_ == commit_end::partly_replaced;
  }

 private:
  commit_end end_ = commit_end::nothing_replaced;
};

// A check: the rebuild's index compared with the one there; nothing
// written. A control file that cannot be read still lets it compare the
// index as it was built without it.
class check_mode final : public run_mode {
 public:
  bool writes() const override { return false; }
  bool plans(int status) const override {
    return status == kOk || status == kControlUnreadable;
  }
  int finish(const scanned_packet& run, int status) override;
  int abandon(int status) override { return status; }
};

}  // namespace vorndal

#endif  // VORNDAL_RUN_MODE_H
