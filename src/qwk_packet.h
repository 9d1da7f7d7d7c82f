// Where a packet's files are: the directory that holds them, or the entries
// of the packet's zip. The run's one driver reads a packet through this,
// whatever its kind, and a rebuild puts its index in place through it.
#ifndef VORNDAL_QWK_PACKET_H
#define VORNDAL_QWK_PACKET_H

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_locking.h"
#include "file_paths.h"
#include "format.h"
#include "ndx_names.h"
#include "packet_listing.h"
#include "source.h"

namespace vorndal {

struct index_plan;
struct rebuilt_file;

// How a rebuild's commit ended.
enum class commit_end {
  unchanged,         // every file there was right: nothing was written
  done,              // every new file is in place
  nothing_replaced,  // the packet is as it was
  partly_replaced,   // some slots are new, some old, each whole
};

// One of a packet's files, opened for reading, or why it could not be.
struct opened_file {
  std::unique_ptr<source> in;  // nullptr if it cannot be read
  std::string name;     // to tell: the file's, or the packet's if the packet
                        // itself cannot be read
  bool absent = false;  // the packet has no such file
  std::string why;      // why it cannot be read
  int status = 0;       // the failure of a listing made on the way, told
};

class packet {
 public:
  virtual ~packet() = default;

  // The packet as the user named it ("." for the current directory).
  virtual const std::string& shown() const = 0;

  // Locks the packet as long as this packet is there, exclusive for a run
  // that writes, shared for one that only reads.
  virtual lock_result lock(bool exclusive, std::string& why) = 0;

  // Opens one of the packet's files for reading.
  virtual opened_file open_file(packet_file which) = 0;

  // After the line that says the packet has no message file: a line that
  // says what the user may have meant, where the packet knows one.
  virtual void hint_no_message_file() {}

  // True once open_file found that the packet named is no packet at all (a
  // file that is no zip): it has no index that anything could replace.
  virtual bool is_no_packet() const { return false; }
  // After the line that says so: where the file named is one of an
  // unpacked packet's own (MESSAGES.DAT, 007.NDX), a line that names its
  // directory, as the command to try.
  virtual void hint_no_packet() const {}

  // Lists the packet once, if it has not been: kOk, or the failure after
  // its line.
  virtual int list() = 0;

  // What the packet held before the run wrote anything; empty if it could
  // not be listed.
  virtual const packet_listing& listing() const = 0;
  const std::vector<index_file>& index_files() const {
    return listing().index_files();
  }
  const index_file* own_file(ndx_slot slot) const {
    return listing().own_file(slot);
  }
  bool is_own(const index_file& f) const { return listing().is_own(f); }
  std::string target_name(ndx_slot slot) const {
    return listing().target_name(slot);
  }
  // True if a directory is under the slot's final name.
  virtual bool final_is_directory(ndx_slot slot) const {
    return listing().final_is_directory(slot);
  }

  // The one plan of the run, for a packet whose rebuild is rebuild (in
  // slot order): its own files compared with the rebuild's by reading them.
  virtual index_plan plan(std::span<const rebuilt_file> rebuild);

  // Opens an index file for reading; nullptr if it cannot be, with why.
  virtual std::unique_ptr<source> open_index(const index_file& f,
                                             std::string& why) = 0;

  // Before a rebuild's scan: removes what a stopped rebuild left.
  virtual void remove_leftovers() = 0;
  // In a run that only reads: names what a stopped rebuild left, which a
  // run that writes removes.
  virtual void tell_leftovers() const {}

  // Carries out plan, which changes something, whole: puts the rebuilt files in
  // place of the packet's and removes the files it removes, announcing each
  // file once it is in place or gone, those written in order (the order the
  // scan met their slots in); status gets the first failure, told.
  virtual commit_end commit(const index_plan& plan,
                            std::span<const ndx_slot> order, int& status) = 0;
};

// A path split into the directory that holds it and its last name.
struct path_parts {
  std::string directory;  // empty: the current directory
  std::string name;
};

// Splits path at its last '/', or, with dos_paths, also at '\' and after a
// drive ("C:NAME"). A root directory stays itself ("/", "C:\").
path_parts split_path(std::string_view path, bool dos_paths);

}  // namespace vorndal

#endif  // VORNDAL_QWK_PACKET_H
