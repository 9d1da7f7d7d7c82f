// vorndal --check: the index files there against the ones a rebuild makes.
#ifndef VORNDAL_CHECK_H
#define VORNDAL_CHECK_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "file_replacing.h"
#include "format.h"
#include "source.h"

namespace vorndal {

// How an index file's records compare with a rebuild's.
struct record_difference {
  std::uint64_t here = 0;     // records in the file
  std::uint64_t rebuild = 0;  // records a rebuild makes
  // The number (from 1) of the first record that points at another block
  // than the rebuild's, or that only one side has.
  std::optional<std::uint64_t> first{};
  // Some record differs only in its conference byte, which producers fill
  // in differently (some write 0) and readers do not read.
  bool conference_byte = false;
};

// Compares a file's records, taken a run of whole records at a time, with
// the rebuild's, given as the pieces of the rebuilt file.
class record_comparison {
 public:
  explicit record_comparison(file_pieces rebuild);
  void take(std::span<const std::uint8_t> records);
  record_difference result() const;

 private:
  file_pieces rebuild_;
  std::size_t piece_ = 0;
  std::size_t at_ = 0;  // in rebuild_[piece_]
  record_difference d_;
};

class memory_index;
class packet;
class packet_listing;
struct index_file;

// How an index file there compares with the rebuild's file of its slot.
struct file_comparison {
  enum class result {
    same,             // the same records
    conference_byte,  // the same blocks, some conference byte other
    differs,          // other records (d says which first)
    torn,             // holds part of a record (bytes says how many)
    not_regular,      // no regular file (why): in the way of one
    unopened,         // cannot be opened (why)
    unread,           // cannot be read (why)
  };
  result r = result::same;
  record_difference d{};
  std::uint64_t bytes = 0;
  std::string why{};
  // True if a rebuild has nothing to write for it: readers read the blocks.
  bool right() const { return r == result::same || r == result::conference_byte; }
};

// Reads f and compares it with rebuild, the pieces of its slot's rebuilt
// file.
file_comparison compare_with_rebuild(packet& p, const index_file& f,
                                     file_pieces rebuild);

// The same for an index file already open, read to its end.
file_comparison compare_records(source& in, file_pieces rebuild);

struct rebuilt_file;
struct index_plan;

// The plan for rebuilding p's index as rebuild, its own files compared
// with the rebuild's by reading them.
index_plan plan_for(packet& p, std::span<const rebuilt_file> rebuild);

// Tells plan, the packet's index files there against a rebuild's, one line
// for each that differs; plan is null when status allows no comparison (but
// kOk, or a control file that could not be read: the index is then
// compared as it was built without it). Returns the first failure, else
// kDiffers if any file differs, else kOk. With no file to compare and none
// that differs, says nothing: the caller tells why.
int check_index(const index_plan* plan, const packet_listing& there,
                int status);

}  // namespace vorndal

#endif  // VORNDAL_CHECK_H
