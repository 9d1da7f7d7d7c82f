// What a run does with the scan's records, chosen once, on the command line:
// append them to the index files there (the plain run in a directory),
// rebuild the whole index (--fresh, and every run on a packet zip), or
// compare the index there with a rebuild's (--check). Each mode supplies the
// sink, the kind of lock, and the run's end, whether the scan got through
// or not.
#ifndef VORNDAL_RUN_MODE_H
#define VORNDAL_RUN_MODE_H

#include "appender.h"
#include "memory_index.h"
#include "qwk_packet.h"
#include "scan.h"
#include "status.h"

namespace vorndal {

class run_mode {
 public:
  virtual ~run_mode() = default;
  // True if the run writes: its lock is exclusive, else shared.
  virtual bool writes() const = 0;
  // Before the scan, with the packet listed.
  virtual void start(packet& /*p*/) {}
  // Where the scan's records go.
  virtual record_sink& sink() = 0;
  // The scan is over; the message file is still to be closed. Returns the
  // status of what the mode did then.
  virtual int scanned() { return kOk; }
  // The run's end after the scan, whose status is status. Returns the
  // run's exit status.
  virtual int finish(packet& p, int status) = 0;
  // The run's end when there was no scan (no message file) or it was cut
  // off (no memory). Returns status.
  virtual int abandon(int status) = 0;
  // After the run: whether it changed the index (a rebuild that found
  // every file right already did not).
  virtual bool changed() const { return writes(); }
};

// Hands every record to the appender and to the rebuild's outline; both
// are final, so the scan makes one indirect call a record, as before.
class both_sinks final : public record_sink {
 public:
  both_sinks(appender& a, memory_index& b) : a_(a), b_(b) {}
  int take(std::uint32_t b, std::uint16_t conf, bool to_user, bool to_all,
           std::string_view to) override {
    const int status = a_.take(b, conf, to_user, to_all, to);
    if (!b_.wants(conf, to_user)) {
      return status;
    }
    return first_failure(status, b_.take(b, conf, to_user, to_all, to));
  }

 private:
  appender& a_;
  memory_index& b_;
};

// The plain run in a directory: records appended as they come. A rebuild's
// index is built beside them, in memory, so that the run's verdict is the
// rebuild's plan: the files it names are the ones --check names.
class append_mode final : public run_mode {
 public:
  explicit append_mode(dir_listing& listing) : appender_(listing) {}
  bool writes() const override { return true; }
  void start(packet& p) override;
  record_sink& sink() override { return both_; }
  int scanned() override;
  int finish(packet& p, int status) override;
  int abandon(int status) override;
  bool changed() const override { return appender_.wrote(); }

 private:
  appender appender_;
  // The conference files it writes or holds are known at the end; of the
  // rebuild, only which slots it has and its personal index are needed.
  memory_index rebuild_{false};
  both_sinks both_{appender_, rebuild_};
};

// A rebuild: the whole index in memory, put in place only once the scan has
// succeeded.
class rebuild_mode final : public run_mode {
 public:
  bool writes() const override { return true; }
  void start(packet& p) override;
  record_sink& sink() override { return index_; }
  int finish(packet& p, int status) override;
  int abandon(int status) override;
  bool changed() const override {
    return end_ == commit_end::done || end_ == commit_end::partly_replaced;
  }

 private:
  memory_index index_;
  commit_end end_ = commit_end::nothing_replaced;
};

// A check: the rebuild's index compared with the one there; nothing
// written.
class check_mode final : public run_mode {
 public:
  bool writes() const override { return false; }
  void start(packet& p) override;
  record_sink& sink() override { return index_; }
  int finish(packet& p, int status) override;
  int abandon(int status) override { return status; }

 private:
  memory_index index_;
};

}  // namespace vorndal

#endif  // VORNDAL_RUN_MODE_H
