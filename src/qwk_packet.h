// Where a packet's files are: the directory that holds them, or the entries
// of the packet's zip. The run's one driver reads a packet through this,
// whatever its kind, and a rebuild puts its index in place through it.
#ifndef VORNDAL_QWK_PACKET_H
#define VORNDAL_QWK_PACKET_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "format.h"
#include "source.h"

namespace vorndal {

class memory_index;

// What an entry under an index file's name is.
enum class entry_kind { regular, directory, other };

// An index file of the packet, as the packet was listed before the run
// wrote anything.
struct index_file {
  ndx_slot slot;
  std::string name;
  entry_kind kind;
  friend bool operator<(const index_file& a, const index_file& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.name < b.name;
  }
};

// The packet's files this tool reads.
enum class packet_file { messages, control, toreader };

// How a rebuild's commit ended.
enum class commit_end {
  unchanged,        // every file there was right: nothing was written
  done,             // every new file is in place
  nothing_replaced, // the packet is as it was
  partly_replaced,  // some slots are new, some old, each whole
};

class packet {
 public:
  virtual ~packet() = default;

  // The packet as the user named it ("." for the current directory).
  virtual const std::string& shown() const = 0;

  // Locks the packet as long as this packet is there, exclusive for a run
  // that writes, shared for one that only reads.
  virtual lock_result lock(bool exclusive, std::string& why) = 0;

  // Opens one of the packet's files for reading. Returns nullptr if it
  // cannot be, with absent set if the packet has no such file, name the
  // name to tell (the file's, or the packet's if the packet itself cannot
  // be read) and why the reason. status gets the failure of a listing made
  // on the way, told already.
  virtual std::unique_ptr<source> open_file(packet_file which,
                                            std::string& name, bool& absent,
                                            std::string& why, int& status) = 0;

  // After the line that says the packet has no message file: a line that
  // says what the user may have meant, where the packet knows one.
  virtual void hint_no_message_file() {}

  // True once open_file found that the packet named is no packet at all (a
  // file that is no zip): it has no index that anything could replace.
  virtual bool is_no_packet() const { return false; }

  // Lists the packet once, if it has not been: kOk, or the failure after
  // its line.
  virtual int list() = 0;

  // Every index file there, by slot and then name; empty if unlisted.
  virtual const std::vector<index_file>& index_files() const = 0;

  // The packet's own file of a slot: the one a plain run appends to, a
  // rebuild replaces under its own name, and a check compares. Of the
  // slot's entries that are no directory, the one under the name this tool
  // gives (final_name), else the first in byte order; nullptr if none. The
  // others are twins that a rebuild removes.
  const index_file* own_file(ndx_slot slot) const;
  bool is_own(const index_file& f) const { return own_file(f.slot) == &f; }

  // The name a rebuild writes a slot's file under: its own file's, else
  // final_name.
  std::string target_name(ndx_slot slot) const;

  // Opens an index file for reading; nullptr if it cannot be, with why.
  virtual std::unique_ptr<source> open_index(const index_file& f,
                                             std::string& why) = 0;

  // Before a rebuild's scan: removes what a stopped rebuild left.
  virtual void remove_leftovers() = 0;

  // Puts a rebuilt index in place of the packet's, announcing each index
  // file once it is in place; status gets the first failure, told.
  virtual commit_end commit(memory_index& index, int& status) = 0;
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
