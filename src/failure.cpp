#include "failure.h"

#include <array>
#include <string>
#include <utility>

#include "console.h"
#include "files.h"
#include "format.h"
#include "status.h"

namespace vorndal {
namespace {

struct told {
  const char* line;  // with the name in place of its %s, if it has one
  int status;
};

// In the order of enum failure.
constexpr std::array<told, 21> kTold = {{
    {"\a\a%s cannot be opened!\n", kNoMessageFile},
    {"\a\a%s cannot be read!\n", kReadFailed},
    {"Error closing input file!\a\n", kMessageCloseFailed},
    {"", kPastLastBlock},
    {"\a\a%s cannot be read!\n", kControlUnreadable},
    {"\a\aThe current directory cannot be listed!\n", kListingFailed},
    {"\a\a%s cannot be opened!\n", kIndexOpenFailed},
    {"\a\a%s cannot be read!\n", kIndexOpenFailed},
    {"\a\a%s holds part of a record!\n", kIndexDamaged},
    {"Error writing output file!\a\n", kIndexWriteFailed},
    {"Error closing output file!\a\n", kIndexCloseFailed},
    {"\a\a%s cannot be replaced!\n", kReplaceFailed},
    {"\a\a%s cannot be removed!\n", kReplaceFailed},
    {"\a\aThe new index files cannot be written to disk!\n", kNotDurable},
    {"\a\aThe index files cannot be written to disk!\n", kNotDurable},
    {"\a\aThe new packet cannot be written to disk!\n", kNotDurable},
    {"\a\aThe current directory cannot be written to disk!\n", kNotDurable},
    {"\a\aThe index does not fit in memory!\n", kNoMemory},
    {"\a\aAnother run of vorndal is working on this packet!\n", kBusy},
    {"\a\a%s is no packet zip or directory!\n", kNoMessageFile},
    {"\a\a%s is no packet zip!\n", kNoMessageFile},
}};

const told& told_of(failure f) { return kTold[static_cast<std::size_t>(f)]; }

}  // namespace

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
  const bool ends_in_separator =
      place.back() == '/' || (dos_paths() && place.back() == '\\');
  return place + (ends_in_separator ? "" : "/") + std::string(name);
}

}  // namespace

void set_place(std::string where) { place = std::move(where); }

std::string interrupted_line(std::string_view name) {
  return "\a\aInterrupted: " + std::string(name) + " is as it was.\n";
}

std::string reason_prefix(std::string_view name) {
  return progress_eraser() + "vorndal: " + placed(name) + ": ";
}

int tell(failure f, std::string_view name, const std::string& reason,
         std::uint32_t block) {
  const told& t = told_of(f);
  if (f == failure::past_last_block) {
    say("\a\aMessage at block %lu is past block %lu, the last an index can "
        "point to!\n",
        static_cast<unsigned long>(block),
        static_cast<unsigned long>(kMaxRecordNumber));
  } else {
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
