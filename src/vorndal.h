// vorndal rebuilds the conference index files (000.NDX and up, and the
// personal index PERSONAL.NDX) of an unpacked QWK packet from its message
// file, MESSAGES.DAT, in the current directory.
#ifndef VORNDAL_VORNDAL_H
#define VORNDAL_VORNDAL_H

#include <array>
#include <cstdint>
#include <cstdio>

#include "control.h"
#include "dir_listing.h"
#include "format.h"
#include "status.h"

namespace vorndal {

// What one run knows of its index files, per slot (each conference, then
// the personal index). A slot's file is looked up, and announced once
// created, only the first time the slot comes up; after that its name is
// known. Each failure is told once per file and kind, however many records
// meet it.
class ndx_files {
 public:
  // fresh: the records go to temporary files, put in place only once the
  // whole scan has succeeded (vorndal --fresh).
  explicit ndx_files(bool fresh = false) : fresh_(fresh) {}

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
    kReplaced = 1 << 9,   // --fresh has put the new file in place
  };
  struct slot_state {
    std::uint16_t flags = 0;
    ndx_spelling spelling = 0;  // of an existing conference file
  };

  bool fresh() const { return fresh_; }
  slot_state& at(ndx_slot slot) { return slots_[slot]; }
  dir_listing& listing() { return listing_; }

  // The name the slot's records are appended to.
  ndx_name file_of(ndx_slot slot) const;
  // The name the user is told of: in a rebuild from scratch, the final one.
  ndx_name shown_name_of(ndx_slot slot) const;
  // An existing personal index's name, in whatever case it was found.
  void set_personal_name(const packet_name& name) { personal_ = name; }

 private:
  bool fresh_;
  std::array<slot_state, kSlots> slots_{};
  packet_name personal_{};
  dir_listing listing_;
};

// Writes the banner, after open_console(). Returns nothing: the banner has no
// failure of its own.
void write_banner();

// Indexes MESSAGES.DAT, appending one record per header to the index files,
// or, with fresh, rebuilding them from scratch. Returns the exit status
// (status.h): the first failure met, or kOk.
int build_ndx(bool fresh = false);

// Scans an open message file named name, as build_ndx does after opening it,
// filing records by the control file's information. Returns the first
// failure met, or kOk; does not close fd.
int scan_messages(std::FILE* fd, const char* name, ndx_files& files,
                  const control_info& control = {});

// Appends the record for the header at block b, conference stupid, whose
// digits are c, to that conference's index file, and when to_user also to
// the personal index. Returns kOk, or the first of kListingFailed,
// kIndexOpenFailed, kIndexWriteFailed, kIndexDamaged or kIndexCloseFailed met
// (told on the console once per file and kind); after a failed write the
// file is as long as before.
int write_ndx(std::uint32_t b, const conf_digits& c, std::uint16_t stupid,
              ndx_files& files, bool to_user = false);

// The end of a rebuild from scratch: with status kOk, puts every new index
// file in place and removes the old ones; otherwise removes the temporary
// files and says that nothing was replaced. Returns the run's status.
int settle_fresh(ndx_files& files, int status);

// Removes the temporary files a stopped rebuild left, before a new one.
void remove_leftovers(ndx_files& files);

}  // namespace vorndal

#endif  // VORNDAL_VORNDAL_H
