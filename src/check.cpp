// vorndal --check: the scan builds the index in memory, as a rebuild would,
// and this compares it with the index files there, writing nothing.
#include "check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "failure.h"
#include "memory_index.h"
#include "ndx_names.h"
#include "plan.h"
#include "qwk_packet.h"
#include "status.h"

namespace vorndal {

record_comparison::record_comparison(file_pieces rebuild) : rebuild_(rebuild) {
  for (const auto piece : rebuild) {
    d_.rebuild += piece.size() / kRecordSize;
  }
}

void record_comparison::take(std::span<const std::uint8_t> records) {
  for (std::size_t i = 0; i + kRecordSize <= records.size(); i += kRecordSize) {
    const std::uint8_t* r = records.data() + i;
    while (piece_ < rebuild_.size() && at_ == rebuild_[piece_].size()) {
      ++piece_;
      at_ = 0;
    }
    ++d_.here;
    if (piece_ == rebuild_.size()) {
      d_.first = d_.first.value_or(d_.here);
      continue;
    }
    const std::uint8_t* e = rebuild_[piece_].data() + at_;
    at_ += kRecordSize;
    if (std::memcmp(r, e, 4) != 0) {
      d_.first = d_.first.value_or(d_.here);
    } else if (r[4] != e[4]) {
      d_.conference_byte = true;
    }
  }
}

record_difference record_comparison::result() const {
  record_difference d = d_;
  if (!d.first && d.here != d.rebuild) {
    d.first = std::min(d.here, d.rebuild) + 1;
  }
  return d;
}

file_comparison compare_with_rebuild(packet& p, const index_file& f,
                                     file_pieces rebuild) {
  using result = file_comparison::result;
  file_comparison c;
  if (f.kind != entry_kind::regular) {
    // The reason a reader's open gives (a link is never followed).
    c.r = result::not_regular;
    if (p.open_index(f, c.why) != nullptr || c.why.empty()) {
      c.why = "is not a regular file";
    }
    return c;
  }
  const std::unique_ptr<source> in = p.open_index(f, c.why);
  if (in == nullptr) {
    c.r = result::unopened;
    return c;
  }
  return compare_records(*in, rebuild);
}

file_comparison compare_records(source& in, file_pieces rebuild) {
  using result = file_comparison::result;
  file_comparison c;
  record_comparison comparison(rebuild);
  // Whole records a read: only the last can end in part of one.
  std::array<std::uint8_t, kRecordSize * 13107> buffer;
  std::size_t n = 0;
  while ((n = in.read(buffer.data(), buffer.size())) > 0) {
    c.bytes += n;
    comparison.take({buffer.data(), n});
  }
  if (in.failed()) {
    c.r = result::unread;
    c.why = in.reason();
    return c;
  }
  if (c.bytes % kRecordSize != 0) {
    c.r = result::torn;
    return c;
  }
  c.d = comparison.result();
  c.r = c.d.first              ? result::differs
        : c.d.conference_byte ? result::conference_byte
                              : result::same;
  return c;
}

namespace {

using ull = unsigned long long;

// What a check found over all the files.
struct tally {
  int failure = kOk;
  bool differs = false;
  std::uint64_t differing = 0;  // files named as a rebuild's would change
  std::uint64_t compared = 0;
  std::uint64_t conference_byte_only = 0;
};

// Tells how the slot's own file compared with the rebuild's.
void tell_compared(const slot_plan& s, tally& t) {
  using result = file_comparison::result;
  const file_comparison& c = s.found();
  const char* name = s.own->name.c_str();
  ++t.compared;
  switch (c.r) {
    case result::same:
      return;
    case result::conference_byte:
      ++t.conference_byte_only;
      return;
    case result::not_regular:
    case result::unopened:
      tell(failure::index_open, s.own->name, c.why);
      t.failure = first_failure(t.failure, kIndexOpenFailed);
      return;
    case result::unread:
      tell(failure::index_unread, s.own->name, c.why);
      t.failure = first_failure(t.failure, kIndexOpenFailed);
      return;
    case result::torn:
      say("%s: holds %llu bytes, part of a record; a rebuild replaces it\n",
          name, static_cast<ull>(c.bytes));
      break;
    case result::differs:
      say("%s: %llu record%s, a rebuild's %llu; the first to differ is "
          "record %llu\n",
          name, static_cast<ull>(c.d.here), c.d.here == 1 ? "" : "s",
          static_cast<ull>(c.d.rebuild),
          static_cast<ull>(c.d.first.value_or(0)));
      break;
  }
  t.differs = true;
  ++t.differing;
}

// What a slot without a file of its own would get.
void tell_missing(const slot_plan& s, tally& t) {
  if (s.action == slot_action::blocked) {
    tell(failure::index_open, s.name(), s.why());
    t.failure = first_failure(t.failure, kIndexOpenFailed);
    return;
  }
  const std::uint64_t records = s.file->records();
  say("%s: missing; a rebuild makes it with %llu record%s\n", s.name().c_str(),
      static_cast<ull>(records), records == 1 ? "" : "s");
  t.differs = true;
  ++t.differing;
}

// Tells the plan, slot by slot: each file there in byte order (its own
// file's comparison, or that a rebuild removes it), then what a slot
// without a file of its own would get.
tally tell_plan(const packet_listing& there, const index_plan& plan) {
  tally t;
  const std::vector<index_file>& files = there.index_files();
  std::size_t at = 0;       // in files
  std::size_t removed = 0;  // in plan.removed
  // The files of slots before limit; current is the plan of the slot just
  // before it, the only one whose own file can be among them.
  const auto files_before = [&](ndx_slot limit, const slot_plan* current) {
    for (; at < files.size() && files[at].slot < limit; ++at) {
      const index_file& f = files[at];
      if (removed < plan.removed.size() && plan.removed[removed] == &f) {
        ++removed;
        if (f.slot == 0 && f.kind != entry_kind::directory) {
          // 0000.NDX, 0.NDX: one reader then shows conference 0 empty,
          // the other drops the whole index.
          say("%s: readers take only 000.NDX for conference 0; a rebuild "
              "removes it\n",
              f.name.c_str());
        } else {
          say("%s: not a rebuild's; a rebuild removes it\n", f.name.c_str());
        }
        t.differs = true;
        ++t.differing;
      } else if (current != nullptr && current->own == &f) {
        tell_compared(*current, t);
      }
    }
  };
  for (const slot_plan& s : plan.slots) {
    files_before(s.file->slot, nullptr);
    files_before(s.file->slot + 1, &s);
    if (s.own == nullptr) {
      tell_missing(s, t);
    }
  }
  files_before(kStraySlot + 1, nullptr);
  return t;
}

}  // namespace

index_plan plan_for(packet& p, std::span<const rebuilt_file> rebuild) {
  return plan_index(
      p.listing(), rebuild,
      [&](const index_file& own, const rebuilt_file& file) {
        return compare_with_rebuild(p, own, file.pieces);
      },
      [&](ndx_slot slot) { return p.final_is_directory(slot); });
}

int check_index(const index_plan* plan, const packet_listing& there,
                int status) {
  if (plan == nullptr) {
    return status;
  }
  const tally t = tell_plan(there, *plan);
  const bool all_match = status == kOk && t.failure == kOk && !t.differs;
  if (all_match && t.conference_byte_only > 0) {
    say("%llu index file%s a rebuild's, %llu of them but for the conference "
        "byte, which readers do not read.\n",
        static_cast<ull>(t.compared), t.compared == 1 ? " matches" : "s match",
        static_cast<ull>(t.conference_byte_only));
  } else if (all_match && t.compared > 0) {
    say("%llu index file%s a rebuild's.\n", static_cast<ull>(t.compared),
        t.compared == 1 ? " matches" : "s match");
  } else if (t.differing > 0) {
    // The last line is the verdict, as the status is.
    std::string more;
    if (t.conference_byte_only > 0) {
      more = " " + std::to_string(t.conference_byte_only) +
             " more differ only in the conference byte, which readers do not "
             "read.";
    }
    say("%llu index file%s from a rebuild's: vorndal --fresh rebuilds %s.%s\n",
        static_cast<ull>(t.differing),
        t.differing == 1 ? " differs" : "s differ",
        t.differing == 1 ? "it" : "them", more.c_str());
  }
  // A file that could not be compared is a failure, which stands before
  // any difference; a control file that could not be read, before both.
  return first_failure(status, t.failure != kOk ? t.failure
                               : t.differs      ? kDiffers
                                                : kOk);
}

}  // namespace vorndal
