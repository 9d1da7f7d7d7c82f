// vorndal --check: the scan builds the index in memory, as a rebuild would,
// and this compares it with the index files there, writing nothing.
#include "check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console.h"
#include "vorndal.h"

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

namespace {

using ull = unsigned long long;

// Every index file there, by slot and name.
// A directory's index files, for a check.
class directory_index final : public index_there {
 public:
  bool list(index_entries& names) override {
    const bool listed = for_each_entry([&](std::string_view name, bool) {
      if (const auto entry = parse_index_name(name)) {
        names.emplace_back(entry->conf, name);
      } else if (same_name_any_case(name, kPersonalName)) {
        names.emplace_back(kPersonalSlot, name);
      }
    });
    if (!listed) {
      say("\a\aThe current directory cannot be listed!\n");
      tell_reason(".", failure_reason());
    }
    return listed;
  }

  // On a file system whose names ignore case, another spelling may be the
  // final name's own file.
  bool is_final(const std::string& name, const ndx_name& final) override {
    if (name == final.data()) {
      return true;
    }
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::path(name),
                                       std::filesystem::path(final.data()), ec);
  }

  std::unique_ptr<source> open(const std::string& name,
                               bool& regular) override {
    std::FILE* f = open_index_for_reading(name.c_str(), regular);
    if (f == nullptr) {
      regular = regular || probe_entry(name.c_str()) != probe_result::present;
      return nullptr;
    }
    return std::make_unique<closing_source>(f);
  }

 private:
  // A file source that closes its file when it goes.
  class closing_source final : public source {
   public:
    explicit closing_source(std::FILE* f) : f_(f), in_(f) {}
    ~closing_source() override { std::fclose(f_); }
    closing_source(const closing_source&) = delete;
    closing_source& operator=(const closing_source&) = delete;
    std::size_t read(std::uint8_t* to, std::size_t size) override {
      return in_.read(to, size);
    }
    bool failed() const override { return in_.failed(); }

   private:
    std::FILE* f_;
    file_source in_;
  };
};

// What the comparison of one file found.
enum class verdict { same, conference_byte, differs, failed };

verdict compare_file(index_there& there, const std::string& name,
                     file_pieces rebuild) {
  bool regular = false;
  const std::unique_ptr<source> in = there.open(name, regular);
  if (in == nullptr) {
    if (!regular) {
      say("%s: is not a regular file; a rebuild replaces it\n", name.c_str());
      return verdict::differs;
    }
    say("\a\a%s cannot be opened!\n", name.c_str());
    tell_reason(name, failure_reason());
    return verdict::failed;
  }
  record_comparison comparison(rebuild);
  // Whole records a read: only the last can end in part of one.
  std::array<std::uint8_t, kRecordSize * 13107> buffer;
  std::uint64_t bytes = 0;
  std::size_t n = 0;
  while ((n = in->read(buffer.data(), buffer.size())) > 0) {
    bytes += n;
    comparison.take({buffer.data(), n});
  }
  if (in->failed()) {
    say("\a\a%s cannot be read!\n", name.c_str());
    tell_reason(name, failure_reason());
    return verdict::failed;
  }
  if (bytes % kRecordSize != 0) {
    say("%s: holds %llu bytes, part of a record; a rebuild replaces it\n",
        name.c_str(), static_cast<ull>(bytes));
    return verdict::differs;
  }
  const record_difference d = comparison.result();
  if (d.first) {
    say("%s: %llu records, a rebuild's %llu; the first to differ is record "
        "%llu\n",
        name.c_str(), static_cast<ull>(d.here), static_cast<ull>(d.rebuild),
        static_cast<ull>(*d.first));
    return verdict::differs;
  }
  return d.conference_byte ? verdict::conference_byte : verdict::same;
}

// What a check found over all the files.
struct tally {
  int failure = kOk;
  bool differs = false;
  std::uint64_t conference_byte_only = 0;
};

void say_not_a_rebuilds(const std::string& name, tally& t) {
  say("%s: not a rebuild's; a rebuild removes it\n", name.c_str());
  t.differs = true;
}

// Compares the files there for one slot (first to last) with the rebuild's
// file of that slot.
void check_slot(index_there& files, ndx_slot slot, file_pieces pieces,
                std::span<const std::pair<ndx_slot, std::string>> there,
                tally& t) {
  const ndx_name final = final_name(slot);
  bool found = false;
  for (const auto& [_, name] : there) {
    if (found || !files.is_final(name, final)) {
      say_not_a_rebuilds(name, t);
      continue;
    }
    found = true;
    switch (compare_file(files, name, pieces)) {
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
  if (!found) {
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

int check_index(memory_index& index, int status) {
  directory_index here;
  return check_index(index, here, status);
}

int check_index(memory_index& index, index_there& files, int status) {
  if (status != kOk) {
    return status;
  }
  index_entries there;
  if (!files.list(there)) {
    return kListingFailed;
  }
  std::sort(there.begin(), there.end());
  tally t;
  std::size_t next = 0;
  // The files there of slots before limit that a rebuild makes none for.
  const auto not_a_rebuilds = [&](ndx_slot limit) {
    for (; next < there.size() && there[next].first < limit; ++next) {
      say_not_a_rebuilds(there[next].second, t);
    }
  };
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    not_a_rebuilds(slot);
    std::size_t end = next;
    while (end < there.size() && there[end].first == slot) {
      ++end;
    }
    check_slot(files, slot, pieces,
               std::span<const std::pair<ndx_slot, std::string>>(
                   there.data() + next, end - next),
               t);
    next = end;
  });
  not_a_rebuilds(kSlots);
  if (t.conference_byte_only > 0) {
    say("%llu index file%s from a rebuild only in the conference byte, which "
        "readers do not read.\n",
        static_cast<ull>(t.conference_byte_only),
        t.conference_byte_only == 1 ? " differs" : "s differ");
  }
  // A file that could not be compared is a failure, which stands before
  // any difference.
  return t.failure != kOk ? t.failure : t.differs ? kDiffers : kOk;
}

}  // namespace vorndal
