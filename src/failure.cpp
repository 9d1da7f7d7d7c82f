/*
 * Maps each failure to an output line and an exit status through one constant table, and words
 * what a run prints when it fails or is interrupted. tell prints the line, passes the reason on
 * and hands back the status, so a caller can report and return in one statement. The interrupted
 * functions and reason_prefix only build strings. Reasons name files under the directory kept by
 * set_place, so it must be set before the first reason is told.
 */
#include "failure.h"

#include <array>
#include <string>
#include <utility>

#include "console.h"
#include "file_paths.h"
#include "format.h"
#include "status.h"

namespace vorndal {
namespace {

struct told {
  failure f;
  const char* line;  // with the name in place of its %s, if it has one
  int status;
};

// Each failure's line and status, keyed by the failure.
constexpr std::array<told, 21> kTold = {{
    {failure::no_message_file, "\a\a%s cannot be opened!\n", kNoMessageFile},
    {failure::message_file_unread, "\a\a%s cannot be read!\n", kReadFailed},
    {failure::message_file_close, "Error closing input file!\a\n",
     kMessageCloseFailed},
    {failure::past_last_block, "", kPastLastBlock},
    {failure::control_unread, "\a\a%s cannot be read!\n", kControlUnreadable},
    {failure::listing, "\a\aThe current directory cannot be listed!\n",
     kListingFailed},
    {failure::index_open, "\a\a%s cannot be opened!\n", kIndexOpenFailed},
    {failure::index_unread, "\a\a%s cannot be read!\n", kIndexOpenFailed},
    {failure::index_damaged, "\a\a%s holds part of a record!\n", kIndexDamaged},
    {failure::index_write, "Error writing output file!\a\n", kIndexWriteFailed},
    {failure::index_close, "Error closing output file!\a\n", kIndexCloseFailed},
    {failure::index_replace, "\a\a%s cannot be replaced!\n", kReplaceFailed},
    {failure::index_remove, "\a\a%s cannot be removed!\n", kReplaceFailed},
    {failure::not_durable_new,
     "\a\aThe new index files cannot be written to disk!\n", kNotDurable},
    {failure::not_durable_made,
     "\a\aThe index files cannot be written to disk!\n", kNotDurable},
    {failure::not_durable_packet,
     "\a\aThe new packet cannot be written to disk!\n", kNotDurable},
    {failure::not_durable_directory,
     "\a\aThe current directory cannot be written to disk!\n", kNotDurable},
    {failure::no_memory, "\a\aThe index does not fit in memory!\n", kNoMemory},
    {failure::busy, "\a\aAnother run of vorndal is working on this packet!\n",
     kBusy},
    {failure::not_a_packet, "\a\a%s is no packet zip or directory!\n",
     kNoMessageFile},
    {failure::not_a_zip, "\a\a%s is no packet zip!\n", kNoMessageFile},
}};

// The table is read by position: every failure must sit at its own.
constexpr bool in_order() {
  for (std::size_t i = 0; i < kTold.size(); ++i) {
    if (static_cast<std::size_t>(kTold[i].f) != i) {
      return false;
    }
  }
  return true;
}
// told_of indexes the table with the failure's value, so two swapped rows would give wrong lines
// and statuses; here they stop the build instead. A new failure needs its row at the matching
// position and a larger array size.
static_assert(in_order(), "kTold must list every failure at its own place");

const told& told_of(failure f) { return kTold[static_cast<std::size_t>(f)]; }

}  // namespace

// Failures can share a status: index_replace and index_remove both give kReplaceFailed, so only
// the printed line tells them apart.
int status_of(failure f) { return told_of(f).status; }

namespace {

std::string place;  // set once, before the packet is opened

// A name of the run's directory as the user would type it.
std::string placed(std::string_view name) {
  if (place.empty()) {
    return std::string(name);
  }
  if (name == ".") {
    return place;
  }
  // A place typed as "mail/" gets no second slash. A backslash counts as a separator only under
  // dos_paths(), since elsewhere it can be an ordinary character of a name. back() needs a place
  // that is not empty, which the first test ensures.
  const bool ends_in_separator =
      place.back() == '/' || (dos_paths() && place.back() == '\\');
  return place + (ends_in_separator ? "" : "/") + std::string(name);
}

}  // namespace

void set_place(std::string where) { place = std::move(where); }

std::string interrupted_line(std::string_view name) {
  return "\a\aInterrupted: " + std::string(name) + " is as it was.\n";
}

std::string interrupted_new_packet_line(std::string_view name) {
  return "\a\aInterrupted: the new " + std::string(name) + " is in place.\n";
}

std::string interrupted_index_line() {
  return "\a\aInterrupted: the index files are as they were.\n";
}

std::string interrupted_after_line(bool whole) {
  return whole ? "\a\aInterrupted: the new index files are in place.\n"
               : "\a\aInterrupted: not every index file was replaced: run "
                 "vorndal --fresh again.\n";
}

std::string reason_prefix(std::string_view name) {
  return progress_eraser() + "vorndal: " + placed(name) + ": ";
}

int tell(failure f, std::string_view name, const std::string& reason,
         std::uint32_t block) {
  const told& t = told_of(f);
  // This line carries two block numbers instead of a name, so its row in the table holds an empty
  // string and only the status is taken from there.
  if (f == failure::past_last_block) {
    say("\a\aMessage at block %lu is past block %lu, the last an index can "
        "point to!\n",
        static_cast<unsigned long>(block),
        static_cast<unsigned long>(kMaxRecordNumber));
  } else {
    // Only the first %s is replaced, and a line without one, such as that of failure::listing,
    // goes out unchanged. The name goes in bare here, while the reason below carries the place:
    // "CONTROL.DAT" beside "mail/x/CONTROL.DAT".
    std::string line = t.line;
    if (const std::size_t at = line.find("%s"); at != std::string::npos) {
      line.replace(at, 2, name);
    }
    say_text(line);
  }
  tell_reason(placed(name), reason);
  return t.status;
}

}  // namespace vorndal
