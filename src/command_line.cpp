#include "command_line.h"

#include "console.h"
#include "status.h"
#include "vorndal.h"

namespace vorndal {
namespace {

constexpr const char* kUsageText =
    "Usage: vorndal [--fresh | --help | --version]\n"
    "\n"
    "Rebuilds the index files (000.NDX and up, and PERSONAL.NDX) of the\n"
    "unpacked QWK packet in the current directory from its MESSAGES.DAT.\n"
    "\n"
    "With no option, the records are appended to the index files already\n"
    "there: a second run lists every message twice. Use --fresh for a clean\n"
    "rebuild.\n"
    "\n"
    "  --fresh        rebuild every index file from scratch; the old ones are\n"
    "                 replaced only once the whole scan has succeeded\n"
    "  -h, --help     show this text (on Windows also /?)\n"
    "  -V, --version  show the version\n"
    "\n"
    "The exit statuses are listed in the manual page (man vorndal) and in\n"
    "the README.\n";

}  // namespace

command parse_command_line(std::span<const char* const> args,
                           bool slash_options) {
  using action = command::action;
  if (args.empty()) {
    return {action::append};
  }
  const std::string_view arg = args[0];
  command c{action::usage_error, arg};
  if (arg == "--fresh") {
    c.what = action::fresh;
  } else if (arg == "-h" || arg == "--help" || (slash_options && arg == "/?")) {
    c.what = action::help;
  } else if (arg == "-V" || arg == "--version") {
    c.what = action::version;
  }
  if (c.what == action::usage_error) {
    return c;
  }
  if (args.size() > 1) {
    return {action::usage_error, args[1]};
  }
  return {c.what};
}

int run_command(const command& c) {
  switch (c.what) {
    case command::action::append:
    case command::action::fresh:
      write_banner();
      return build_ndx(c.what == command::action::fresh);
    case command::action::help:
      say("%s", kUsageText);
      return kOk;
    case command::action::version:
      say("vorndal 8.2\n");
      return kOk;
    case command::action::usage_error:
      break;
  }
  say("vorndal: unexpected argument \"%.*s\" (vorndal --help shows the "
      "usage)\n",
      static_cast<int>(c.bad.size()), c.bad.data());
  return kUsage;
}

}  // namespace vorndal
