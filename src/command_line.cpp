/*
 * Turns the program's arguments into a command and carries it out. parse_command_line only sorts
 * and checks the arguments; run_command then prints the help, the version or a usage error, or
 * hands the paths on. Each path is taken as a packet zip or a directory, and for either kind a
 * run_mode is chosen and build_ndx does the work, its exit status and its "changed" flag coming
 * back to be summed up. The process's current directory is shared state: working on a zip moves it
 * to the zip's directory, so the loop over several paths goes back to the starting directory
 * before each further one.
 */
#include "command_line.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "banner.h"
#include "console.h"
#include "driver.h"
#include "failure.h"
#include "file_paths.h"
#include "interrupts.h"
#include "packet_dir.h"
#include "packet_zip.h"
#include "run_mode.h"
#include "status.h"

namespace vorndal {
namespace {

// say() formats into an array of 8192 bytes in console.cpp and cuts off what goes past 8191, so
// this text can grow only up to that length.
constexpr const char* kUsageText =
    "Usage: vorndal [--fresh | --check] [--] [PATH...]\n"
    "         PATH: a packet zip (MYBBS.QWK), or the directory it is unpacked "
    "in\n"
    "       vorndal --help | --version\n"
    "\n"
    "Rebuilds the index files (000.NDX and up, and PERSONAL.NDX) of a QWK\n"
    "packet from its MESSAGES.DAT. PATH is the packet zip (MYBBS.QWK) or the\n"
    "directory it is unpacked in; without it, the current directory. Several\n"
    "are done one after the other, each after a line that names it, and a\n"
    "last line says how it went.\n"
    "\n"
    "  vorndal MYBBS.QWK   rebuilds the index entries inside the packet zip\n"
    "  vorndal DIR         in the unpacked packet: where that cannot list a\n"
    "                      message twice, new index files are made and empty\n"
    "                      ones filled, each whole once the scan is over;\n"
    "                      index files that already hold records are left as\n"
    "                      they are, and a last line names those a rebuild\n"
    "                      would change (status 8)\n"
    "\n"
    "  --fresh        rebuild every index file from scratch; the old ones are\n"
    "                 replaced only once the whole scan has succeeded, under\n"
    "                 their own names, and only those that differ (each\n"
    "                 told: Creating for a new one, Replacing, Removing)\n"
    "  --check        compare the index files with a rebuild's and say which\n"
    "                 differ, writing nothing\n"
    "  -h, --help     show this text (on Windows also /?)\n"
    "  -V, --version  show the version\n"
    "  --             ends the options: a PATH that starts with '-' follows\n"
    "\n"
    "Files: MESSAGES.DAT, CONTROL.DAT and TOREADER.EXT are read; NNN.NDX and\n"
    "PERSONAL.NDX written. While a run writes: ~vorndal-NNN.tmp and\n"
    "~vorndal-PERSONAL.tmp beside them, ~vorndal-zip-MYBBS.QWK.tmp beside a\n"
    "packet zip (~vorndal-zip-MYBBS.QWK-XXXXXXXX.tmp, eight hex digits, where\n"
    "that name is taken). On Windows the locks ~vorndal.lck and "
    "~vorndal-zip-MYBBS.QWK.lck.\n"
    "\n"
    "Each failure is one line on standard output, ringing the terminal's bell\n"
    "(twice before a line of its own, once after a classic one), and its\n"
    "reason on standard error. With NO_COLOR set, the texts have no colours.\n"
    "\n"
    "Exit status (of several, the first failure's; 8, then 6, come last):\n"
    "    0  done: every header indexed (--check: the index is a rebuild's)\n"
    "    1  --check: an index file differs from a rebuild's\n"
    "    2  MESSAGES.DAT or PATH cannot be opened, or a packet zip's "
    "directory\n"
    "       and entries disagree; nothing was written\n"
    "    3  reading MESSAGES.DAT failed (a rebuild replaces nothing)\n"
    "    4  a message lies past block 16,777,216, the last a record can name\n"
    "    5  the directory cannot be listed; names were tested one by one\n"
    "    6  standard output cannot be written to; the index is complete\n"
    "    7  CONTROL.DAT or TOREADER.EXT cannot be read; indexed without it\n"
    "    8  index files a rebuild would change were left alone (--fresh)\n"
    "    9  another run of vorndal is working on this packet (or another\n"
    "       writer replaced or changed the packet zip while it was rebuilt)\n"
    "   10  the index does not fit in memory; nothing was replaced\n"
    "   64  a usage error; nothing was read or written\n"
    "  100  an index file cannot be opened or made, or is no regular file\n"
    "  101  writing a new index file failed; nothing of it is left\n"
    "  102  an index file held part of a record; it was left alone\n"
    "  103  --fresh could not put a file in place or remove an old one, or\n"
    "       the packet zip is read-only\n"
    "  104  the index files cannot be written to disk\n"
    "  150  closing an index file failed\n"
    "  255  closing MESSAGES.DAT failed\n"
    "  130  interrupted (128 + the signal: 129 SIGHUP, 143 SIGTERM, ...): the\n"
    "       last line says whether the packet zip or the index is as it was\n"
    "       or new\n";

// A lone "-" counts as an option too, and is then refused by option_action. So does "--", which is
// why the parser has to look for that one first.
bool is_option(std::string_view arg, bool slash_options) {
  return arg.starts_with('-') || (slash_options && arg == "/?");
}

// What the option arg asks for; usage_error if it is none of the tool's.
command::action option_action(std::string_view arg, bool slash_options) {
  using action = command::action;
  if (arg == "--fresh") {
    return action::fresh;
  }
  if (arg == "--check") {
    return action::check;
  }
  if (arg == "-h" || arg == "--help" || (slash_options && arg == "/?")) {
    return action::help;
  }
  if (arg == "-V" || arg == "--version") {
    return action::version;
  }
  return action::usage_error;
}

}  // namespace

// One pass from the left that returns at the first argument it refuses, dropping the paths
// gathered so far. The command holds views of the argument strings, not copies, so those strings
// must outlive it.
command parse_command_line(std::span<const char* const> args,
                           bool slash_options) {
  using action = command::action;
  command c;
  bool option_given = false;
  std::string_view given;
  bool options_ended = false;
  for (const char* const a : args) {
    const std::string_view arg = a;
    // Just the first "--" is a marker; a later one is a path like any other. "-- -- -x" gives the
    // two paths "--" and "-x".
    if (arg == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    if (options_ended || !is_option(arg, slash_options)) {
      // An empty path stands for the current directory further on, so an empty argument (an unset
      // shell variable in quotes, say) is refused here rather than taken for that.
      if (arg.empty()) {
        return {action::usage_error, arg};
      }
      c.paths.push_back(arg);
      continue;
    }
    const action what = option_action(arg, slash_options);
    if (what == action::usage_error) {
      return {action::usage_error, arg};
    }
    if (option_given) {
      command bad{action::usage_error, arg};
      // The actions are compared, not the spellings. After --fresh, --check is another action, so
      // excluded_by becomes "--fresh"; after -h, --help is the same action, so repeats becomes
      // "-h".
      if (what != c.what) {
        bad.excluded_by = given;
      } else {
        bad.repeats = given;
      }
      return bad;
    }
    option_given = true;
    given = arg;
    c.what = what;
  }
  // Tested after the loop, so that the order makes no difference: "--help X" and "X --help" both
  // name X as the argument in error.
  if ((c.what == action::help || c.what == action::version) &&
      !c.paths.empty()) {
    return {action::usage_error, c.paths.front()};
  }
  return c;
}

namespace {

// The command's options as the user would type them again, for a hint.
std::string options_of(command::action what) {
  switch (what) {
    case command::action::fresh:
      return "--fresh ";
    case command::action::check:
      return "--check ";
    // The plain run has no option to repeat, so nothing is added to the hint.
    default:
      return "";
  }
}

// The mode the command asks for, on a packet: a zip's entries are never
// filled in place, so a plain run rebuilds it.
std::unique_ptr<run_mode> mode_for(command::action what,
                                   directory_packet* directory) {
  // The directory pointer is only tested for null, which stands for a zip. A plain run on a zip
  // leaves the switch and ends, like --fresh, in rebuild_mode; --check gets check_mode for both
  // kinds.
  switch (what) {
    case command::action::check:
      return std::make_unique<check_mode>();
    case command::action::plain:
      if (directory != nullptr) {
        return std::make_unique<plain_mode>();
      }
      break;
    default:
      break;
  }
  return std::make_unique<rebuild_mode>();
}

// Works on the packet zip at path, a regular file, from its directory. A
// link the user named is followed: the packet is rebuilt where it is, and
// the link stays a link.
int run_on_zip(const std::string& path, command::action what, bool& changed) {
  set_place("");
  std::error_code ec;
  // canonical() follows the links and gives an absolute path, and fails if the file has gone since
  // its kind was looked up. With a link a.qwk to /data/MYBBS.QWK, the run moves to /data and works
  // on MYBBS.QWK, while messages still say a.qwk.
  const std::filesystem::path target =
      std::filesystem::canonical(path_of(path), ec);
  if (ec) {
    return tell(failure::no_message_file, path, ec.message());
  }
  const path_parts parts = split_path(text_of(target), dos_paths());
  if (!parts.directory.empty()) {
    std::filesystem::current_path(path_of(parts.directory), ec);
    if (ec) {
      return tell(failure::no_message_file, path, ec.message());
    }
  }
  // Both names are needed: path is what the user typed and, if relative, may no longer lead to the
  // file now that the current directory has changed; parts.name is the file's name within that
  // directory.
  const std::unique_ptr<packet> p =
      packet_zip(path, parts.name, options_of(what));
  const std::unique_ptr<run_mode> mode = mode_for(what, nullptr);
  // Both texts are made before build_ndx starts, so they are ready when a signal comes.
  // forget_interrupt() ends this as soon as the work is over, before the next packet has its own
  // texts.
  tell_on_interrupt(interrupted_line(path), reason_prefix(path));
  const int status = build_ndx(*p, *mode);
  forget_interrupt();
  // The early returns above leave changed as the caller set it, so the caller has to start it at
  // false.
  changed = mode->changed();
  return status;
}

// What became of one packet of several, for the closing line.
struct packet_end {
  // Points into the vector of paths in run_on_paths, which must not grow or shrink while these
  // records are in use.
  const std::string* path;
  int status;
  bool changed;
  bool rebuilt;  // by a rebuild, else by the plain run
};

// The closing line of a run over several packets: how many there were,
// and what became of them, the failed ones named with their statuses.
void say_how_it_went(const std::vector<packet_end>& ends) {
  std::size_t rebuilt = 0;
  std::size_t indexed = 0;
  std::size_t right = 0;
  std::size_t differ = 0;
  std::size_t left_alone = 0;
  std::string failed;
  std::size_t failures = 0;
  for (const packet_end& e : ends) {
    if (e.status == kOk) {
      // How the index was made counts only if it was changed; a rebuild that found nothing to
      // change is "right already".
      ++(!e.changed ? right : e.rebuilt ? rebuilt : indexed);
    } else if (e.status == kDiffers) {
      ++differ;
    } else if (e.status == kLeftAlone) {
      ++left_alone;
    } else {
      // Gives a list such as "A.QWK 2, DIR 104": the count is tested before it goes up, so the
      // first entry gets no comma.
      failed += (failures++ == 0 ? "" : ", ") + *e.path + " " +
                std::to_string(e.status);
    }
  }
  std::string line = std::to_string(ends.size()) + " packets:";
  const auto part = [&](std::size_t n, const std::string& words) {
    // Counts of zero are left out. A line that still ends in ':' has no part yet, which decides
    // between a blank and a comma: "3 packets: 2 rebuilt, 1 failed (B.QWK 2)".
    if (n > 0) {
      line +=
          (line.back() == ':' ? " " : ", ") + std::to_string(n) + " " + words;
    }
  };
  part(rebuilt, "rebuilt");
  part(indexed, "indexed");
  part(right, "right already");
  part(differ, "not a rebuild's");
  part(left_alone, "with index files left alone");
  part(failures, "failed (" + failed + ")");
  say("%s.\n", line.c_str());
}

}  // namespace

int run_on_directory(const std::string& path, command::action what,
                     bool& changed) {
  std::string why;
  // The path is the user's, named as typed: never inside the packet before.
  set_place("");
  // An empty path skips the move and works where the process already is. The place is set to the
  // path only after the move has succeeded, so a failure to enter is told with the path alone.
  if (!path.empty() && enter_directory(path.c_str(), why) != enter_result::ok) {
    return tell(failure::no_message_file, path, why);
  }
  set_place(path);
  directory_packet p(path.empty() ? "." : path, options_of(what));
  const std::unique_ptr<run_mode> mode = mode_for(what, &p);
  tell_on_interrupt(interrupted_index_line(), reason_prefix("."));
  const int status = build_ndx(p, *mode);
  forget_interrupt();
  changed = mode->changed();
  return status;
}

namespace {

// Works on every path the command names, as it asks: each from where the
// run started, each done whatever became of the others. Returns the first
// failure's status.
int run_on_paths(const command& c) {
  using action = command::action;
  // Copied into strings because the calls below need c_str(), and a string_view need not end in a
  // NUL.
  std::vector<std::string> paths(c.paths.begin(), c.paths.end());
  if (paths.empty()) {
    paths.emplace_back();  // the current directory
  }
  std::vector<path_kind> kinds;
  std::vector<std::string> whys(paths.size());
  // Every kind is looked up before any packet is worked on, while relative paths still resolve
  // from the starting directory. A zip that this build cannot open thus ends the run before the
  // banner, even if directories were named ahead of it.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    kinds.push_back(path.empty() ? path_kind::directory
                                 : kind_of(path.c_str(), whys[i]));
    if (kinds.back() == path_kind::regular && !can_open_packets()) {
      say_error(
          "this build cannot open packet files; unpack \"%s\" and "
          "name its directory (see Everyday use in the README)",
          path.c_str());
      return kUsage;
    }
  }
  write_banner();
  // Each path from where the run started, each done whatever became
  // of the others.
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  int status = kOk;
  std::vector<packet_end> ends;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths.size() > 1) {
      if (i > 0) {
        // After x/A.QWK the current directory is x, and a relative B.QWK would be looked for there
        // without this step.
        std::filesystem::current_path(start, ec);
      }
      say("Packet %s:\n", paths[i].c_str());
    }
    // A FIFO, a device: neither kind of packet, and nothing opened.
    bool changed = false;
    // Whatever is neither a regular file nor of the kind "other" goes to run_on_directory, which
    // tells the reason if the path cannot be entered.
    const int one = kinds[i] == path_kind::other
                        ? tell(failure::not_a_packet, paths[i], whys[i])
                    : kinds[i] == path_kind::regular
                        ? run_on_zip(paths[i], c.what, changed)
                        : run_on_directory(paths[i], c.what, changed);
    status = over_packets(status, one);
    // A zip counts as rebuilt even in a plain run, as mode_for gives it rebuild_mode; a directory
    // does so only when an option was given.
    ends.push_back({&paths[i], one, changed,
                    kinds[i] == path_kind::regular || c.what != action::plain});
    // Each packet's part ends with an empty line, before the next.
    if (paths.size() > 1 && !at_blank_line()) {
      say("\n");
    }
  }
  if (paths.size() > 1) {
    say_how_it_went(ends);
  }
  return status;
}

}  // namespace

// Only a usage error leaves the switch. The views the parser filled in then choose the wording,
// and each wording returns kUsage.
int run_command(const command& c) {
  using action = command::action;
  switch (c.what) {
    case action::plain:
    case action::fresh:
    case action::check:
      return run_on_paths(c);
    case action::help:
      say("%s", kUsageText);
      return kOk;
    case action::version:
      say("vorndal 8.2\n");
      return kOk;
    case action::usage_error:
      break;
  }
  if (!c.excluded_by.empty()) {
    // The views carry no terminating NUL of their own, so "%.*s" is given each length, as the int
    // that printf expects.
    say_error(
        "%.*s and %.*s cannot go together (vorndal --help shows the "
        "usage)",
        static_cast<int>(c.excluded_by.size()), c.excluded_by.data(),
        static_cast<int>(c.bad.size()), c.bad.data());
    return kUsage;
  }
  if (c.repeats == c.bad) {
    say_error("%.*s is given twice (vorndal --help shows the usage)",
              static_cast<int>(c.bad.size()), c.bad.data());
    return kUsage;
  }
  if (!c.repeats.empty()) {
    say_error(
        "%.*s and %.*s are one option, given twice (vorndal --help "
        "shows the usage)",
        static_cast<int>(c.repeats.size()), c.repeats.data(),
        static_cast<int>(c.bad.size()), c.bad.data());
    return kUsage;
  }
  // An unknown option comes here, and so does a path given along with --help or --version: the
  // parser sets only bad for these.
  say_error("unexpected argument \"%.*s\" (vorndal --help shows the usage)",
            static_cast<int>(c.bad.size()), c.bad.data());
  return kUsage;
}

}  // namespace vorndal
