// vorndal --check: the index files there against the ones a rebuild makes.
#ifndef VORNDAL_CHECK_H
#define VORNDAL_CHECK_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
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

// Where the index files a check compares are: a directory, or a zip.
using index_entries = std::vector<std::pair<ndx_slot, std::string>>;
class index_there {
 public:
  virtual ~index_there() = default;
  // Adds every index file there to names, with its slot. False, after a
  // line that says so, if they cannot be listed.
  virtual bool list(index_entries& names) = 0;
  // True if name is the file a rebuild writes under final.
  virtual bool is_final(const std::string& name, const ndx_name& final) = 0;
  // Opens name for reading; nullptr if it cannot be, with regular false if
  // it is there but no regular file, and the reason kept.
  virtual std::unique_ptr<source> open(const std::string& name,
                                       bool& regular) = 0;
};

class memory_index;

// Compares the index files in files with the ones index holds, as
// check_index does for the current directory.
int check_index(memory_index& index, index_there& files, int status);

}  // namespace vorndal

#endif  // VORNDAL_CHECK_H
