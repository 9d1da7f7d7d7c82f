/*
 * Formats the coloured notices of a run and hands them to say(); announce_written() picks the
 * wording for a slot from its planned action.
 */
#include "banner.h"

#include "console.h"
#include "ndx_names.h"
#include "plan.h"

namespace vorndal {

void write_banner() {
  say("\n\033[0;32m-------------------------------------------");
  say("\n\033[1;31mVORNDAL - \033[36mNDX Builder by Quillfen Software");
  say("\n Version \033[32m8.2\033[36m\n");
  say("\n '\033[44mDon't worry... We practice safe hex...\033[40m'");
  say("\n\033[0;32m-------------------------------------------\n");
  // Sets no colour, so it keeps the green of the line before.
  say("-------------------------------------------\n\n");
}

void announce(ndx_slot slot, std::string_view name) {
  if (slot == kPersonalSlot) {
    // A string_view need not end in a null, so its length goes along as the precision, an int.
    say(" \033[1;31m*\033[32m> \033[33mCreating %.*s.\n",
        static_cast<int>(name.size()), name.data());
  } else {
    // The name is not shown here: slot 12 reads as Conference 12.
    say(" \033[1;31m*\033[32m> \033[33mCreating NDX file for Conference "
        "\033[37m%u\033[33m.\n",
        static_cast<unsigned>(slot));
  }
}

void announce_replacing(std::string_view name) {
  say(" \033[1;31m*\033[32m> \033[33mReplacing \033[37m%.*s\033[33m.\n",
      static_cast<int>(name.size()), name.data());
}

void announce_written(const slot_plan& s) {
  // Any action but make is told as a replacement.
  if (s.action == slot_action::make) {
    announce(s.file->slot, s.name());
  } else {
    announce_replacing(s.name());
  }
}

void announce_removal(std::string_view name) {
  say(" \033[1;31m*\033[32m> \033[33mRemoving \033[37m%.*s\033[33m.\n",
      static_cast<int>(name.size()), name.data());
}

}  // namespace vorndal
