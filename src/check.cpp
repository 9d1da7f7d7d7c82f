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
    c.r = result::not_regular;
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

// What the comparison of one file found.
enum class verdict { same, conference_byte, differs, failed };

verdict compare_file(packet& p, const index_file& f, file_pieces rebuild) {
  using result = file_comparison::result;
  const file_comparison c = compare_with_rebuild(p, f, rebuild);
  switch (c.r) {
    case result::same:
      return verdict::same;
    case result::conference_byte:
      return verdict::conference_byte;
    case result::not_regular:
      say("%s: is not a regular file; a rebuild replaces it\n",
          f.name.c_str());
      return verdict::differs;
    case result::unopened:
      tell(failure::index_open, f.name, c.why);
      return verdict::failed;
    case result::unread:
      tell(failure::index_unread, f.name, c.why);
      return verdict::failed;
    case result::torn:
      say("%s: holds %llu bytes, part of a record; a rebuild replaces it\n",
          f.name.c_str(), static_cast<ull>(c.bytes));
      return verdict::differs;
    case result::differs:
      break;
  }
  say("%s: %llu record%s, a rebuild's %llu; the first to differ is record "
      "%llu\n",
      f.name.c_str(), static_cast<ull>(c.d.here), c.d.here == 1 ? "" : "s",
      static_cast<ull>(c.d.rebuild), static_cast<ull>(c.d.first.value_or(0)));
  return verdict::differs;
}

// What a check found over all the files.
struct tally {
  int failure = kOk;
  bool differs = false;
  std::uint64_t compared = 0;
  std::uint64_t conference_byte_only = 0;
};

// A file there that a rebuild removes. A directory under an index name is
// no index file: a rebuild leaves it, and so does a check.
void say_not_a_rebuilds(const index_file& f, tally& t) {
  if (f.kind == entry_kind::directory) {
    return;
  }
  say("%s: not a rebuild's; a rebuild removes it\n", f.name.c_str());
  t.differs = true;
}

void count(verdict v, tally& t) {
  switch (v) {
    case verdict::same:
      break;
    case verdict::conference_byte:
      ++t.conference_byte_only;
      break;
    case verdict::differs:
      t.differs = true;
      break;
    case verdict::failed:
      t.failure = first_failure(t.failure, kIndexOpenFailed);
      break;
  }
}

// Compares the slot's own file there with the rebuild's file of that slot;
// its twins a rebuild removes. A directory under the final name, where the
// slot has no file of its own, stops a rebuild, as it stops this.
void check_slot(packet& p, ndx_slot slot, file_pieces pieces,
                std::span<const index_file> there, tally& t) {
  const ndx_name final = final_name(slot);
  const index_file* own = p.own_file(slot);
  bool blocked = false;
  for (const index_file& f : there) {
    if (&f == own) {
      ++t.compared;
      count(compare_file(p, f, pieces), t);
    } else if (own == nullptr && f.kind == entry_kind::directory &&
               (f.name == final.data() ||
                (dos_paths() && same_name_any_case(f.name, final.data())))) {
      tell(failure::index_open, final.data(), "is a directory");
      count(verdict::failed, t);
      blocked = true;
    } else {
      say_not_a_rebuilds(f, t);
    }
  }
  if (own == nullptr && !blocked) {
    std::uint64_t records = 0;
    for (const auto piece : pieces) {
      records += piece.size() / kRecordSize;
    }
    say("%s: missing; a rebuild makes it with %llu record%s\n", final.data(),
        static_cast<ull>(records), records == 1 ? "" : "s");
    t.differs = true;
  }
}

}  // namespace

int check_index(memory_index& index, packet& p, int status) {
  if (status != kOk && status != kControlUnreadable) {
    return status;
  }
  const std::vector<index_file>& there = p.index_files();
  tally t;
  std::size_t next = 0;
  // The files there of slots before limit that a rebuild makes none for.
  const auto not_a_rebuilds = [&](ndx_slot limit) {
    for (; next < there.size() && there[next].slot < limit; ++next) {
      say_not_a_rebuilds(there[next], t);
    }
  };
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    not_a_rebuilds(slot);
    std::size_t end = next;
    while (end < there.size() && there[end].slot == slot) {
      ++end;
    }
    check_slot(p, slot, pieces,
               std::span<const index_file>(there.data() + next, end - next),
               t);
    next = end;
  });
  not_a_rebuilds(kSlots);
  const bool all_match = status == kOk && t.failure == kOk && !t.differs;
  if (all_match && t.conference_byte_only > 0) {
    say("%llu index file%s a rebuild's, %llu of them but for the conference "
        "byte, which readers do not read.\n",
        static_cast<ull>(t.compared), t.compared == 1 ? " matches" : "s match",
        static_cast<ull>(t.conference_byte_only));
  } else if (all_match) {
    say("%llu index file%s a rebuild's.\n", static_cast<ull>(t.compared),
        t.compared == 1 ? " matches" : "s match");
  } else if (t.conference_byte_only > 0) {
    say("%llu index file%s from a rebuild only in the conference byte, which "
        "readers do not read.\n",
        static_cast<ull>(t.conference_byte_only),
        t.conference_byte_only == 1 ? " differs" : "s differ");
  }
  // A file that could not be compared is a failure, which stands before
  // any difference; a control file that could not be read, before both.
  return first_failure(status, t.failure != kOk ? t.failure
                               : t.differs      ? kDiffers
                                                : kOk);
}

}  // namespace vorndal
