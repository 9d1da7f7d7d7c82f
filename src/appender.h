// The plain run's way of putting records: each appended to its index file
// as it comes, in one write, so that a run stopped half-way keeps what it
// had indexed. The files stay open between records, as many as the process
// may hold: the ones used least recently are closed to make room.
#ifndef VORNDAL_APPENDER_H
#define VORNDAL_APPENDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dir_listing.h"
#include "file_appending.h"
#include "format.h"
#include "scan.h"

namespace vorndal {

// What one run knows of a slot's index file (a conference's, or the
// personal index). A slot's file is looked up, and announced once created,
// only the first time the slot comes up; after that its name is known.
enum class slot_state : std::uint8_t {
  unmet,       // not looked up yet
  absent,      // none there before the run: the first record makes it
  existing,    // there before the run, not yet opened
  ready,       // checked, or made here and written: later records append
  blocked,     // its name cannot be tested: a second file could split the
               // conference, so it gets no records
  damaged,     // holds part of a record: gets no records
  held,        // held records before the run: gets no more; the run keeps
               // the records it would have, to compare at the end
};

// The kinds of failure told of a slot's file, each once however many
// records meet it.
enum told : std::uint8_t {
  kToldOpen = 1 << 0,
  kToldWrite = 1 << 1,
  kToldClose = 1 << 2,
};

class ndx_files {
 public:
  explicit ndx_files(dir_listing& listing);

  static constexpr ndx_slot kNone = kSlots;

  struct slot {
    slot_state state = slot_state::unmet;
    std::uint8_t told = 0;      // of enum told
    bool there_before = false;  // its file was there before the run
    const index_file* own = nullptr;  // its file in the listing
    ndx_spelling spelling = 0;  // of a file found unlisted, by its name
    bool differs = false;  // held, and its records are not the run's
    append_file file;
    // Neighbours in the list of open files, most recently used first.
    ndx_slot newer = kNone;
    ndx_slot older = kNone;
  };

  slot& at(ndx_slot s) { return slots_[s]; }
  slot_state state_of(ndx_slot s) const { return slots_[s].state; }
  std::uint8_t told_of(ndx_slot s) const { return slots_[s].told; }

  // A letter got no personal record: its conference's file differs, or
  // its record could not be written.
  void personal_skipped() { personal_skipped_ = true; }
  bool any_personal_skipped() const { return personal_skipped_; }

  // A record was appended; whether any was.
  void appended() { appended_ = true; }
  bool any_appended() const { return appended_; }

  // The list of open files: s was opened or used (it goes first), or its
  // file was closed (it leaves the list).
  void used(ndx_slot s);
  void closed(ndx_slot s);
  // True if one more open file would be more than the process may hold.
  bool full() const { return open_ >= allowed_; }
  // The open file used least recently, or kNone.
  ndx_slot least_recent() const { return oldest_; }
  dir_listing& listing() { return listing_; }

  // The name the slot's records are appended to.
  ndx_name file_of(ndx_slot s) const;
  // An existing personal index's name, found unlisted.
  void set_personal_name(const ndx_name& name) { personal_ = name; }

  // A file that held records before the run is left alone; the records the
  // run would have given it are kept, and compared with the file's at the
  // end: a right file is no file left alone.
  void hold(ndx_slot s);
  void keep(ndx_slot s, const ndx_record& record);
  // Compares each held file with its records; returns how many differ.
  unsigned settle_held();
  bool differs(ndx_slot s) const { return slots_[s].differs; }

  // Personal records wait, in block order, once a conference's file is
  // held: a message gets one only if its conference's file is right.
  bool personal_waits() const { return waits_; }
  void wait(const ndx_record& record, std::uint16_t conf) {
    waiting_.emplace_back(record, conf);
  }
  std::vector<std::pair<ndx_record, std::uint16_t>>& waiting() {
    return waiting_;
  }

 private:
  std::vector<slot> slots_ = std::vector<slot>(kSlots);
  ndx_name personal_{};
  std::vector<ndx_slot> held_slots_;
  std::unordered_map<ndx_slot, std::vector<std::uint8_t>> held_;
  std::vector<std::pair<ndx_record, std::uint16_t>> waiting_;
  bool waits_ = false;
  bool appended_ = false;
  bool personal_skipped_ = false;
  dir_listing& listing_;
  std::size_t allowed_;
  std::size_t open_ = 0;
  ndx_slot newest_ = kNone;
  ndx_slot oldest_ = kNone;
};

// Appends the record for the header at block b, conference stupid, to that
// conference's index file, and when to_user also to the personal index.
// Returns kOk, or the first of kListingFailed, kIndexOpenFailed,
// kIndexWriteFailed, kIndexDamaged or kIndexCloseFailed met (told once per
// file and kind); after a failed write the file is as long as before.
int write_ndx(std::uint32_t b, std::uint16_t stupid, ndx_files& files,
              bool to_user = false);

// Closes every index file held open, telling each close that fails; returns
// kOk or kIndexCloseFailed.
int close_all(ndx_files& files);

class appender final : public record_sink {
 public:
  explicit appender(dir_listing& listing) : files_(listing) {}
  int take(std::uint32_t b, std::uint16_t conf, bool to_user, bool to_all,
           std::string_view to) override;
  // Closes every index file. Returns kOk or kIndexCloseFailed.
  int close_files() { return close_all(files_); }
  // The scan is over: the files held are compared with the records they
  // would have got, the personal records that waited are appended, and
  // every index file is closed. Returns the first failure, or kOk.
  int scanned();
  // Makes the records durable, in a constant number of calls: the run's
  // status 0 means they are on disk. Returns kOk or kNotDurable.
  int finish() const;
  // Whether the run appended anything.
  bool wrote() const { return files_.any_appended(); }
  // Whether the slot's own file is known to hold a rebuild's records, once
  // scanned: one this run made or filled, or a held one found right or
  // wrong; nothing if it must be read to be known.
  std::optional<bool> known_right(ndx_slot slot) const;
  // True if a failure of the slot's file was told.
  bool failed(ndx_slot slot) const { return files_.told_of(slot) != 0; }
  // True if the slot had no file and got none, though none of its failed:
  // the run held its records back.
  bool held_back(ndx_slot slot) const {
    const slot_state state = files_.state_of(slot);
    return state == slot_state::unmet ||
           (state == slot_state::absent && files_.told_of(slot) == 0);
  }

 private:
  ndx_files files_;
  bool took_ = false;
};

}  // namespace vorndal

#endif  // VORNDAL_APPENDER_H
