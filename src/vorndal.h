// vorndal rebuilds the conference index files (000.NDX and up, and the
// personal index PERSONAL.NDX) of an unpacked QWK packet from its message
// file, MESSAGES.DAT, in the current directory (or the one it is given).
#ifndef VORNDAL_VORNDAL_H
#define VORNDAL_VORNDAL_H

#include <array>
#include <cstdint>
#include <cstdio>

#include "control.h"
#include "dir_listing.h"
#include "format.h"
#include "memory_index.h"
#include "source.h"
#include "status.h"

namespace vorndal {

// What one run knows of its index files, per slot (each conference, then
// the personal index). A slot's file is looked up, and announced once
// created, only the first time the slot comes up; after that its name is
// known. Each failure is told once per file and kind, however many records
// meet it.
class ndx_files {
 public:
  explicit ndx_files(dir_listing& listing) : listing_(listing) {}

  enum flag : std::uint16_t {
    kMet = 1 << 0,        // looked up
    kExisting = 1 << 1,   // a file that was there before the run is used
    kReady = 1 << 2,      // opened and checked once: later opens need no check
    kMade = 1 << 3,       // this run created the file
    kBlocked = 1 << 4,    // gets no records (see blocked_status)
    kDamaged = 1 << 5,    // blocked: holds part of a record
    kSaidOpen = 1 << 6,   // the open failure has been told
    kSaidWrite = 1 << 7,  // the write failure has been told
    kSaidClose = 1 << 8,  // the close failure has been told
    kUntouched = 1 << 9,  // held records before the run: gets no more
  };
  struct slot_state {
    std::uint16_t flags = 0;
    ndx_spelling spelling = 0;  // of an existing conference file
  };

  slot_state& at(ndx_slot slot) { return slots_[slot]; }
  dir_listing& listing() { return listing_; }

  // The name the slot's records are appended to.
  ndx_name file_of(ndx_slot slot) const;
  // An existing personal index's name, in whatever case it was found.
  void set_personal_name(const packet_name& name) { personal_ = name; }

  // How many index files held records before the run and were left alone.
  unsigned left_alone() const { return left_alone_; }
  void leave_alone(ndx_slot slot) {
    slots_[slot].flags |= kUntouched;
    ++left_alone_;
  }

 private:
  std::array<slot_state, kSlots> slots_{};
  packet_name personal_{};
  unsigned left_alone_ = 0;
  dir_listing& listing_;
};

// The plain run's way of putting records: each appended to its index file
// as it comes, so that a run stopped half-way keeps what it had indexed.
class appender final : public record_sink {
 public:
  explicit appender(dir_listing& listing) : files_(listing) {}
  int take(std::uint32_t b, std::uint16_t conf, bool to_user) override;
  // Makes the records durable, in a constant number of calls: the run's
  // status 0 means they are on disk. Then tells how many index files held
  // records before the run and were left alone. Returns kOk, kNotDurable,
  // or kLeftAlone.
  int finish();

 private:
  ndx_files files_;
  bool took_ = false;
};

// What a run does with the records.
enum class run_mode {
  append,  // appended to the index files there
  fresh,   // a whole new index, put in place once the scan has succeeded
  check,   // compared with the index files there; nothing written
};

// Writes the banner, after open_console(). Returns nothing: the banner has no
// failure of its own.
void write_banner();

// Indexes MESSAGES.DAT, appending one record per header to the index files,
// or rebuilding them from scratch, or comparing them with a rebuild's, as
// mode says. Returns the exit status (status.h): the first failure met, or
// kOk.
int build_ndx(run_mode mode = run_mode::append);

// Scans an open message file named name, as build_ndx does after opening it,
// handing each indexed message to sink by the control file's information.
// Returns the first failure met, or kOk; does not close fd.
int scan_messages(source& fd, const char* name, record_sink& sink,
                  const control_info& control = {});

// Tells the user that the slot's index file is being created.
void announce(ndx_slot slot);

// Appends the record for the header at block b, conference stupid, whose
// digits are c, to that conference's index file, and when to_user also to
// the personal index. Returns kOk, or the first of kListingFailed,
// kIndexOpenFailed, kIndexWriteFailed, kIndexDamaged or kIndexCloseFailed met
// (told on the console once per file and kind); after a failed write the
// file is as long as before.
int write_ndx(std::uint32_t b, const conf_digits& c, std::uint16_t stupid,
              ndx_files& files, bool to_user = false);

// The end of a rebuild from scratch: with status kOk, writes every file of
// index under its temporary name, puts them in place and removes the old
// ones; otherwise, or if that fails before anything was replaced, leaves the
// old ones and says that nothing was replaced. Returns the run's status.
// What the directory held decides which final names are directories.
int settle_fresh(memory_index& index, const dir_listing& listing, int status);

// Removes the temporary files a stopped rebuild left, before a new one.
void remove_leftovers(const dir_listing& listing);

// The end of a check: with status kOk, compares the index files there with
// the ones index holds, one line for each that differs. Returns kOk if all
// match, kDiffers if any differs, or the failure met.
int check_index(memory_index& index, int status);

}  // namespace vorndal

#endif  // VORNDAL_VORNDAL_H
