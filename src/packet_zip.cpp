// A packet zip, read and rewritten with libzip. Nothing is ever extracted to
// disk: the scan reads MESSAGES.DAT from its entry, and the new packet is
// made from the old one's entries, their compressed bytes copied as they
// are, with the index entries a rebuild makes in place of the old ones.
#include "packet_zip.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "check.h"
#include "console.h"
#include "control.h"
#include "files.h"
#include "source.h"

namespace vorndal {
namespace {

constexpr const char* kNothingReplaced =
    "Nothing was replaced: the index files are as they were.\n";

struct zip_closer {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using zip_handle = std::unique_ptr<zip_t, zip_closer>;

std::string text_of(zip_error_t* e) { return zip_error_strerror(e); }

// An entry's data, inflated as it is read, a chunk at a time.
class entry_source final : public source {
 public:
  explicit entry_source(zip_file_t* f) : f_(f) {}
  ~entry_source() override { zip_fclose(f_); }
  entry_source(const entry_source&) = delete;
  entry_source& operator=(const entry_source&) = delete;

  std::size_t read(std::uint8_t* to, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      if (at_ == size_) {
        if (ended_ || failed_) {
          break;
        }
        const zip_int64_t n = zip_fread(f_, buffer_.data(), buffer_.size());
        if (n < 0) {
          failed_ = true;
          keep_reason(zip_file_strerror(f_));
          break;
        }
        ended_ = n == 0;
        at_ = 0;
        size_ = static_cast<std::size_t>(n);
        continue;
      }
      const std::size_t n = std::min(size - done, size_ - at_);
      std::copy_n(buffer_.data() + at_, n, to + done);
      at_ += n;
      done += n;
    }
    return done;
  }
  bool failed() const override { return failed_; }

 private:
  zip_file_t* f_;
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer_{};
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// What the packet holds, by the names this tool looks for: top-level
// entries only, names in any case, as in a directory.
struct packet_entries {
  std::optional<zip_uint64_t> messages;
  std::optional<zip_uint64_t> control;
  std::optional<zip_uint64_t> toreader;
  index_entries index;  // every index entry, with its slot
  std::vector<bool> is_index;
};

// Keeps entry i as the one for upper if it is upper itself, else the first
// in byte order.
void keep_first(std::optional<zip_uint64_t>& kept, zip_t* z, zip_uint64_t i,
                std::string_view name, std::string_view upper) {
  if (!same_name_any_case(name, upper)) {
    return;
  }
  if (!kept) {
    kept = i;
    return;
  }
  const std::string_view so_far = zip_get_name(z, *kept, ZIP_FL_ENC_RAW);
  if (so_far != upper && (name == upper || name < so_far)) {
    kept = i;
  }
}

// Lists the packet's entries. Returns false, after a line, if the packet
// holds an encrypted entry: this tool neither reads nor copies those.
bool list_entries(zip_t* z, const std::string& path, packet_entries& p) {
  const zip_int64_t n = zip_get_num_entries(z, 0);
  p.is_index.assign(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)),
                    false);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr || zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0) {
      continue;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
        st.encryption_method != ZIP_EM_NONE) {
      say("\a\a%s cannot be opened!\n", path.c_str());
      tell_reason(path, std::string(raw) + " is encrypted");
      return false;
    }
    const std::string_view name = raw;
    if (const auto entry = parse_index_name(name)) {
      p.index.emplace_back(entry->conf, name);
      p.is_index[i] = true;
    } else if (same_name_any_case(name, kPersonalName)) {
      p.index.emplace_back(kPersonalSlot, name);
      p.is_index[i] = true;
    }
    keep_first(p.messages, z, i, name, "MESSAGES.DAT");
    keep_first(p.control, z, i, name, "CONTROL.DAT");
    keep_first(p.toreader, z, i, name, "TOREADER.EXT");
  }
  return true;
}

std::unique_ptr<entry_source> open_entry(zip_t* z, zip_uint64_t i) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (f == nullptr) {
    keep_reason(zip_strerror(z));
    return nullptr;
  }
  return std::make_unique<entry_source>(f);
}

// Reads a control entry's lines into take until it has what it needs.
// Returns false, after a line, if the entry cannot be read.
template <class Take>
bool read_control_entry(zip_t* z, zip_uint64_t i, Take take) {
  const std::string name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
  const auto in = open_entry(z, i);
  bool ok = in != nullptr;
  if (ok) {
    line_reader lines(*in);
    while (const auto line = lines.next()) {
      if (!take(*line)) {
        break;
      }
    }
    ok = !lines.failed();
  }
  if (!ok) {
    say("\a\a%s cannot be read!\n", name.c_str());
    tell_reason(name, failure_reason());
  }
  return ok;
}

// The packet's control entries, as read_control reads a directory's.
int read_control(zip_t* z, const packet_entries& p, control_info& control) {
  if (!p.control) {
    return kOk;
  }
  control_parser parser(control);
  if (!read_control_entry(z, *p.control, [&](std::string_view line) {
        return parser.take(line);
      })) {
    control = control_info{};
    return kControlUnreadable;
  }
  control.present = true;
  if (p.toreader &&
      !read_control_entry(z, *p.toreader, [&](std::string_view line) {
        if (const auto alias = alias_of(line)) {
          set_name(control.alias, *alias);
          return false;
        }
        return true;
      })) {
    control.alias = user_name{};
    return kControlUnreadable;
  }
  return kOk;
}

// The packet's index entries, for a check.
class zip_index final : public index_there {
 public:
  zip_index(zip_t* z, const packet_entries& p) : z_(z), p_(p) {}
  bool list(index_entries& names) override {
    names = p_.index;
    return true;
  }
  // A zip's names are as they are written: a rebuild writes the final one.
  bool is_final(const std::string& name, const ndx_name& final) override {
    return name == final.data();
  }
  std::unique_ptr<source> open(const std::string& name,
                               bool& regular) override {
    regular = true;
    const zip_int64_t i = zip_name_locate(z_, name.c_str(), ZIP_FL_ENC_RAW);
    return i < 0 ? nullptr : open_entry(z_, static_cast<zip_uint64_t>(i));
  }

 private:
  zip_t* z_;
  const packet_entries& p_;
};

// Adds entry i of from to to as it is: its compressed bytes, name, time,
// attributes, comment and extra fields.
bool copy_entry(zip_t* to, zip_t* from, zip_uint64_t i) {
  zip_stat_t st;
  const char* name = zip_get_name(from, i, ZIP_FL_ENC_RAW);
  if (name == nullptr || zip_stat_index(from, i, ZIP_FL_ENC_RAW, &st) != 0) {
    return false;
  }
  zip_int64_t j = -1;
  if (std::string_view(name).ends_with('/')) {
    j = zip_dir_add(to, name, ZIP_FL_ENC_RAW);
  } else {
    zip_source_t* data = zip_source_zip(to, from, i, ZIP_FL_COMPRESSED, 0, -1);
    if (data == nullptr) {
      return false;
    }
    j = zip_file_add(to, name, data, ZIP_FL_ENC_RAW);
    if (j < 0) {
      zip_source_free(data);
      return false;
    }
    // The bytes come compressed: as long as the method is theirs, they are
    // written as they are, stored ones too.
    if (zip_set_file_compression(to, static_cast<zip_uint64_t>(j),
                                 st.comp_method, 0) != 0) {
      return false;
    }
  }
  if (j < 0) {
    return false;
  }
  const auto k = static_cast<zip_uint64_t>(j);
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  zip_uint32_t comment_size = 0;
  const char* comment =
      zip_file_get_comment(from, i, &comment_size, ZIP_FL_ENC_RAW);
  bool ok =
      zip_file_set_mtime(to, k, st.mtime, 0) == 0 &&
      zip_file_get_external_attributes(from, i, 0, &opsys, &attributes) == 0 &&
      zip_file_set_external_attributes(to, k, 0, opsys, attributes) == 0 &&
      (comment == nullptr || comment_size == 0 ||
       zip_file_set_comment(to, k, comment,
                            static_cast<zip_uint16_t>(comment_size), 0) == 0);
  for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
    const zip_int16_t n = zip_file_extra_fields_count(from, i, where);
    for (zip_int16_t f = 0; ok && f < n; ++f) {
      zip_uint16_t id = 0;
      zip_uint16_t size = 0;
      const zip_uint8_t* field = zip_file_extra_field_get(
          from, i, static_cast<zip_uint16_t>(f), &id, &size, where);
      // libzip writes the zip64 and Unicode fields itself.
      if (field != nullptr && id != 0x0001 && id != 0x7075 && id != 0x6375) {
        ok = zip_file_extra_field_set(to, k, id, ZIP_EXTRA_FIELD_NEW, field,
                                      size, where) == 0;
      }
    }
  }
  return ok;
}

// Adds the rebuilt index entries to to, in slot order, dated and with the
// attributes of the message file's entry (from): a rebuild of the same
// packet gives the same bytes.
bool add_index(zip_t* to, memory_index& index, zip_t* from,
               zip_uint64_t messages) {
  zip_stat_t st;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_stat_index(from, messages, 0, &st) != 0 ||
      zip_file_get_external_attributes(from, messages, 0, &opsys,
                                       &attributes) != 0) {
    return false;
  }
  bool ok = true;
  std::vector<zip_buffer_fragment_t> fragments;
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    if (!ok) {
      return;
    }
    fragments.clear();
    for (const auto piece : pieces) {
      // libzip only reads them: the data stays the index's.
      fragments.push_back({const_cast<zip_uint8_t*>(piece.data()),
                           static_cast<zip_uint64_t>(piece.size())});
    }
    zip_source_t* data =
        zip_source_buffer_fragment(to, fragments.data(), fragments.size(), 0);
    const ndx_name name = final_name(slot);
    const zip_int64_t j =
        data == nullptr ? -1 : zip_file_add(to, name.data(), data, 0);
    if (j < 0) {
      zip_source_free(data);
      ok = false;
      return;
    }
    const auto k = static_cast<zip_uint64_t>(j);
    ok = zip_file_set_mtime(to, k, st.mtime, 0) == 0 &&
         zip_file_set_external_attributes(to, k, 0, opsys, attributes) == 0;
  });
  return ok;
}

// The temporary file the new packet is written to, beside it; leftovers of
// a run that was stopped (and libzip's own, which add a suffix) go first.
std::string temporary_for(const std::string& base) {
  std::string temp = "~vorndal-" + base + ".tmp";
  for_each_entry([&](std::string_view name, bool directory) {
    if (!directory && name.starts_with(temp)) {
      remove_entry(std::string(name).c_str());
    }
  });
  return temp;
}

// Writes the new packet to a temporary file, makes it durable and puts it
// over the old one. Returns the status; on failure the packet is as it
// was, and no temporary file is left.
int replace_packet(zip_t* old, const packet_entries& p, memory_index& index,
                   const std::string& path, const std::string& base) {
  const std::string temp = temporary_for(base);
  int error = 0;
  zip_handle out(zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
  bool ok = out != nullptr;
  if (!ok) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    keep_reason(text_of(&e));
    zip_error_fini(&e);
  }
  for (zip_uint64_t i = 0; ok && i < p.is_index.size(); ++i) {
    ok = p.is_index[i] || copy_entry(out.get(), old, i);
  }
  ok = ok && add_index(out.get(), index, old, *p.messages);
  int comment_size = 0;
  const char* comment =
      ok ? zip_get_archive_comment(old, &comment_size, ZIP_FL_ENC_RAW)
         : nullptr;
  ok = ok &&
       (comment == nullptr ||
        zip_set_archive_comment(out.get(), comment,
                                static_cast<zip_uint16_t>(comment_size)) == 0);
  if (out != nullptr && !ok) {
    keep_reason(zip_strerror(out.get()));
  }
  if (ok) {
    // Written here, at close, to a file of libzip's that it renames to temp.
    ok = zip_close(out.get()) == 0;
    if (ok) {
      static_cast<void>(out.release());
    } else {
      keep_reason(zip_strerror(out.get()));
    }
  }
  if (!ok) {
    say("Error writing output file!\a\n");
    tell_reason(path, failure_reason());
    remove_entry(temp.c_str());
    say(kNothingReplaced);
    return kIndexWriteFailed;
  }
  // The packet's permissions, and its data on disk before its name moves.
  if (!copy_permissions(base.c_str(), temp.c_str()) ||
      !file_made_durable(temp.c_str())) {
    say("\a\aThe new packet cannot be written to disk!\n");
    tell_reason(path, failure_reason());
    remove_entry(temp.c_str());
    say(kNothingReplaced);
    return kNotDurable;
  }
  if (!replace_entry(temp.c_str(), base.c_str())) {
    say("\a\a%s cannot be replaced!\n", path.c_str());
    tell_reason(path, failure_reason());
    remove_entry(temp.c_str());
    say(kNothingReplaced);
    return kReplaceFailed;
  }
  if (!directory_made_durable()) {
    say("\a\aThe current directory cannot be written to disk!\n");
    tell_reason(".", failure_reason());
    return kNotDurable;
  }
  return kOk;
}

// Opens the packet. Returns nullptr, after a line, if it is no zip or a
// damaged one.
zip_handle open_packet(const std::string& path, const std::string& base) {
  int error = 0;
  zip_handle z(zip_open(base.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (z == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    say("\a\a%s cannot be opened!\n", path.c_str());
    tell_reason(path, text_of(&e));
    zip_error_fini(&e);
  }
  return z;
}

int scan_packet(zip_t* z, const packet_entries& p, memory_index& index,
                run_mode mode) {
  control_info control;
  int status = read_control(z, p, control);
  const auto in = open_entry(z, *p.messages);
  const std::string name = zip_get_name(z, *p.messages, ZIP_FL_ENC_RAW);
  if (in == nullptr) {
    say("\a\a%s cannot be read!\n", name.c_str());
    tell_reason(name, failure_reason());
    return first_failure(status, kReadFailed);
  }
  status =
      first_failure(status, scan_messages(*in, name.c_str(), index, control));
  if (mode != run_mode::check) {
    say("\n");
  }
  return status;
}

}  // namespace

bool can_open_packets() { return true; }

int build_packet(const std::string& path, run_mode mode) {
  const std::size_t slash = path.find_last_of('/');
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  const zip_handle z = open_packet(path, base);
  if (z == nullptr) {
    return kNoMessageFile;
  }
  packet_entries p;
  if (!list_entries(z.get(), path, p)) {
    return kNoMessageFile;
  }
  if (!p.messages) {
    say("\a\aMESSAGES.DAT cannot be opened!\n");
    tell_reason("MESSAGES.DAT", "not in " + path);
    if (mode != run_mode::check) {
      say(kNothingReplaced);
    }
    return kNoMessageFile;
  }
  memory_index index(mode != run_mode::check);
  try {
    const int status = scan_packet(z.get(), p, index, mode);
    if (mode == run_mode::check) {
      zip_index there(z.get(), p);
      return check_index(index, there, status);
    }
    if (status != kOk) {
      say(kNothingReplaced);
      return status;
    }
    return replace_packet(z.get(), p, index, path, base);
  } catch (const std::bad_alloc&) {
    say("\a\aThe index does not fit in memory!\n");
    tell_reason(path, std::generic_category().message(ENOMEM));
    return kNoMemory;
  }
}

}  // namespace vorndal
