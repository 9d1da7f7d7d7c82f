// What a rebuild does with a packet's index, decided whole before anything
// is written: for each slot with records, whether its own file is right
// already, is written anew, or is made, or whether something in the way
// stops it; and which files go. The driver makes it once a run, from the
// listing and the rebuild; --check prints it, --fresh and the zip's rebuild
// carry it out, and the plain run carries out its share (the files that
// are missing or empty) and names the rest.
#ifndef VORNDAL_PLAN_H
#define VORNDAL_PLAN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "format.h"
#include "ndx_names.h"
#include "packet_listing.h"

namespace vorndal {

class memory_index;

// A slot's rebuilt file, as the memory index gives it: its bytes, in
// pieces that follow one another.
struct rebuilt_file {
  ndx_slot slot;
  std::span<const std::span<const std::uint8_t>> pieces;
  std::uint64_t records() const;
};

// Every file of a rebuilt index, in slot order, the personal index last,
// and their pieces, one file's after another's.
struct rebuilt_index {
  std::vector<rebuilt_file> files;
  std::vector<std::span<const std::uint8_t>> pieces;
};

// The files of index. The memory index turns its records into the files'
// bytes once; they stay as long as it does.
rebuilt_index rebuilt_files(memory_index& index);

enum class slot_action : std::uint8_t {
  right,    // its own file holds the rebuild's records: left as it is
  rewrite,  // its own file is written anew, under its own name
  make,     // no file of its own: one is made under the name this tool gives
  blocked,  // something in the way of a file of its own: a link, FIFO or
            // device as its own file, a directory under the name a new one
            // needs, or a name that cannot be tested
};

struct slot_plan {
  slot_plan(slot_action a, const rebuilt_file* f, const index_file* o,
            bool lower_case = false)
      : action(a), lower_case_(lower_case), file(f), own(o) {}

  slot_action action;

 private:
  // A new personal index is named in lower case; beside action, the two
  // take one word.
  bool lower_case_;

 public:
  const rebuilt_file* file;  // the rebuild's
  const index_file* own;     // the slot's own file there, if it has one

  // own's name, else the one this tool gives.
  std::string name() const;

  // own against the rebuild's records.
  const file_comparison& found() const;
  void set_found(file_comparison c);
  // blocked: what is in the way.
  const std::string& why() const;
  void set_why(std::string why);

 private:
  // Held apart, and only where they say more than "the same records" and
  // "nothing in the way": a packet may have 65,536 slots, nearly all
  // plain.
  struct detail {
    file_comparison found;
    std::string why;
  };
  detail& detail_here();
  std::unique_ptr<detail> detail_;
};

struct index_plan {
  std::vector<slot_plan> slots;            // one per rebuilt file, in order
  std::vector<const index_file*> removed;  // in the listing's order
  // True if carrying the plan out writes or removes anything.
  bool changes() const;
};

// Compares own, a slot's own file, with the rebuild's file of its slot.
using own_comparison = std::function<file_comparison(const index_file& own,
                                                     const rebuilt_file& file)>;

// The plan for a packet listed as there whose rebuild is rebuild (in slot
// order). A slot's own file is right if compare finds it so, and rewritten
// otherwise (a file that cannot be read too: a rebuild does not need its
// records), unless it is no regular file: then the slot is blocked; a slot
// without one is made, unless final_is_directory says a directory is under
// its final name. Every index file but the own files of
// slots with records goes, except directories, which are no index files
// and not this tool's to remove.
index_plan plan_index(const packet_listing& there,
                      std::span<const rebuilt_file> rebuild,
                      const own_comparison& compare,
                      const std::function<bool(ndx_slot)>& final_is_directory);

}  // namespace vorndal

#endif  // VORNDAL_PLAN_H
