// The plain run's end in a directory. The scan built the whole index in
// memory, as a rebuild's does; the plan then says, slot by slot, what is
// there, and the plain run carries out its share of it: it makes each file
// that is missing and fills each that is there empty, whole, under a
// temporary name put in place once it is on disk, and leaves every file that
// holds records as it is, naming those that differ. Nothing is appended to a
// live file, so a run stopped at any moment leaves each index file as it
// was or whole.
#ifndef VORNDAL_FILL_H
#define VORNDAL_FILL_H

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "ndx_names.h"
#include "plan.h"

namespace vorndal {

// What a plain run did, for its last line.
struct fill_result {
  bool wrote = false;  // a file was made or filled
  // The files a rebuild would change that the run left as they were (own
  // files with other records, twins and stale files, a personal index held
  // back because every letter's conference file differs), by slot.
  std::vector<std::string> left_alone;
  bool changes = false;  // a rebuild would write or remove something
  // A failure to make the files durable, told after the index files' lines.
  std::optional<std::pair<failure, std::string>> late;
};

// Carries out the plain run's share of plan over p: the lines of each
// slot's file (made, or its failure) come in order, the order the scan met
// the slots in. Returns the first failure, told, or kOk.
int fill_index(const index_plan& plan, std::span<const ndx_slot> order,
               fill_result& out);

}  // namespace vorndal

#endif  // VORNDAL_FILL_H
