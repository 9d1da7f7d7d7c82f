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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "banner.h"
#include "check.h"
#include "console.h"
#include "dir_listing.h"
#include "failure.h"
#include "files.h"
#include "format.h"
#include "memory_index.h"
#include "qwk_packet.h"
#include "source.h"
#include "status.h"
#include "zip_format.h"

namespace vorndal {
namespace {

struct zip_closer {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using zip_handle = std::unique_ptr<zip_t, zip_closer>;

// An entry's name to put back where libzip wrote a stand-in.
struct name_put_back {
  zip_uint64_t entry;
  std::string name;
};

// Puts back into the zip at name, as libzip wrote it (with no comment), what
// libzip will not write: each entry's name in names, in its central
// directory header and its local header, over a stand-in of the same
// length; then the archive comment as it is, its length in the end record,
// the last 22 bytes, and its bytes after them.
bool put_back(const std::string& name, const std::vector<name_put_back>& names,
              const std::string& comment, std::string& why) {
  std::FILE* f = open_for_update(name.c_str(), why);
  if (f == nullptr) {
    return false;
  }
  const std::uint64_t size = size_of_file(f);
  std::vector<std::uint8_t> tail(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordsMax)));
  bool ok = seek_file(f, size - tail.size()) &&
            std::fread(tail.data(), 1, tail.size(), f) == tail.size();
  const std::optional<central_directory> directory =
      ok ? find_central_directory(tail, size) : std::nullopt;
  std::optional<std::vector<central_entry>> entries;
  if (directory && !names.empty() && directory->size <= size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(directory->size));
    if (seek_file(f, directory->offset) &&
        std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) {
      entries = central_entries(bytes);
    }
  }
  ok = directory.has_value() && (names.empty() || entries.has_value());
  for (const name_put_back& n : names) {
    if (!ok || n.entry >= entries->size()) {
      ok = false;
      break;
    }
    const central_entry& e = (*entries)[n.entry];
    std::array<std::uint8_t, kLocalHeaderSize> local{};
    ok = e.name_size == n.name.size() && seek_file(f, e.local_at) &&
         std::fread(local.data(), 1, local.size(), f) == local.size() &&
         local[0] == 'P' && local[1] == 'K' && local[2] == 3 &&
         local[3] == 4 && (local[26] | (local[27] << 8)) == e.name_size &&
         seek_file(f, e.local_at + kLocalHeaderSize) &&
         std::fwrite(n.name.data(), 1, n.name.size(), f) == n.name.size() &&
         seek_file(f, directory->offset + e.at + kCentralHeaderSize) &&
         std::fwrite(n.name.data(), 1, n.name.size(), f) == n.name.size();
  }
  if (ok && !comment.empty()) {
    const std::array<std::uint8_t, 2> length = {
        static_cast<std::uint8_t>(comment.size() & 0xFF),
        static_cast<std::uint8_t>(comment.size() >> 8)};
    ok = seek_file(f, size - 2) &&
         std::fwrite(length.data(), 1, length.size(), f) == length.size() &&
         std::fwrite(comment.data(), 1, comment.size(), f) == comment.size();
  }
  if (!ok) {
    why = std::ferror(f) != 0 ? errno_text()
                              : "its entries' names and comment cannot be kept";
  }
  if (std::fclose(f) != 0 && ok) {
    why = errno_text();
    ok = false;
  }
  return ok;
}

// A name of name's length, for libzip to write an entry under that has the
// name of one written before it (libzip keeps names unique): letters and
// digits that no other entry's name is, counted on from next; a '/' at the
// end kept. Empty if there is none.
std::string stand_in(std::string_view name,
                     std::unordered_set<std::string>& taken,
                     std::uint64_t& next) {
  const std::size_t width = name.size() - (name.ends_with('/') ? 1 : 0);
  constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (; width > 0; ++next) {
    std::string s(name);
    std::uint64_t k = next;
    for (std::size_t i = width; i > 0; --i) {
      s[i - 1] = kDigits[k % kDigits.size()];
      k /= kDigits.size();
    }
    if (k != 0) {
      break;  // every one is taken
    }
    if (taken.insert(s).second) {
      return s;
    }
  }
  return "";
}

// libzip's text for the error code zip_open gave.
std::string open_error_text(int error) {
  zip_error_t e;
  zip_error_init_with_code(&e, error);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// An entry's data, inflated as it is read, a chunk at a time.
class entry_source final : public source {
 public:
  entry_source(zip_file_t* f, std::uint64_t size) : f_(f), total_(size) {}
  ~entry_source() override {
    if (f_ != nullptr) {
      zip_fclose(f_);
    }
  }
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
          why_ = zip_file_strerror(f_);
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
  const std::string& reason() const override { return why_; }
  std::uint64_t size() const override { return total_; }
  // Closed before the commit, which closes the zip it is read from.
  bool close() override {
    zip_fclose(std::exchange(f_, nullptr));
    return true;
  }

 private:
  zip_file_t* f_;
  std::uint64_t total_;
  std::string why_;
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer_{};
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};


std::unique_ptr<entry_source> open_entry(zip_t* z, zip_uint64_t i,
                                         std::string& why) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (f == nullptr) {
    why = zip_strerror(z);
    return nullptr;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  const bool sized =
      zip_stat_index(z, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0;
  return std::make_unique<entry_source>(f, sized ? st.size : 0);
}

// Adds entry i of from to to as it is, under as (its name, or a stand-in
// for one that libzip already holds): its compressed bytes, in any method,
// time, attributes, flags, comment and extra fields.
bool copy_entry(zip_t* to, zip_t* from, zip_uint64_t i, const char* as) {
  zip_stat_t st;
  if (zip_stat_index(from, i, ZIP_FL_ENC_RAW, &st) != 0) {
    return false;
  }
  zip_int64_t j = -1;
  if (std::string_view(as).ends_with('/')) {
    j = zip_dir_add(to, as, ZIP_FL_ENC_RAW);
  } else {
    zip_source_t* data = zip_source_zip(to, from, i, ZIP_FL_COMPRESSED, 0, -1);
    if (data == nullptr) {
      return false;
    }
    j = zip_file_add(to, as, data, ZIP_FL_ENC_RAW);
    if (j < 0) {
      zip_source_free(data);
      return false;
    }
    // Compressed bytes are written as they come, in their method, whichever
    // it is (implode, LZMA...: libzip need not know it), unless the entry
    // asks for another; a stored entry must ask for storing, which libzip
    // knows, or it would be deflated.
    if (st.comp_method == ZIP_CM_STORE &&
        zip_set_file_compression(to, static_cast<zip_uint64_t>(j),
                                 ZIP_CM_STORE, 0) != 0) {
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

// A slot's rebuilt file, as the memory index gives it, and what the commit
// does with it.
struct rebuilt_file {
  ndx_slot slot;
  std::vector<std::span<const std::uint8_t>> pieces;
  bool kept = false;  // the packet's own entry already holds its records
};

// Adds a rebuilt index file to to under name, dated and with the attributes
// of the message file's entry (messages in from): a rebuild of the same
// packet gives the same bytes. False if libzip fails.
bool add_index_file(zip_t* to, const std::string& name,
                    const rebuilt_file& file, zip_t* from,
                    zip_uint64_t messages) {
  zip_stat_t st;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_stat_index(from, messages, 0, &st) != 0 ||
      zip_file_get_external_attributes(from, messages, 0, &opsys,
                                       &attributes) != 0) {
    return false;
  }
  std::vector<zip_buffer_fragment_t> fragments;
  for (const auto piece : file.pieces) {
    // libzip only reads them: the data stays the index's.
    fragments.push_back({const_cast<zip_uint8_t*>(piece.data()),
                         static_cast<zip_uint64_t>(piece.size())});
  }
  zip_source_t* data =
      zip_source_buffer_fragment(to, fragments.data(), fragments.size(), 0);
  const zip_int64_t j =
      data == nullptr ? -1 : zip_file_add(to, name.c_str(), data, 0);
  if (j < 0) {
    zip_source_free(data);
    return false;
  }
  const auto k = static_cast<zip_uint64_t>(j);
  return zip_file_set_mtime(to, k, st.mtime, 0) == 0 &&
         zip_file_set_external_attributes(to, k, 0, opsys, attributes) == 0;
}

// Copies entries of from to to as they are, each under its own name, or
// under a stand-in where libzip already holds that name (it keeps names
// unique); names() are those to put back after libzip wrote the zip.
class entry_copier {
 public:
  entry_copier(zip_t* to, zip_t* from) : to_(to), from_(from) {
    const zip_int64_t n = zip_get_num_entries(from, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name =
          zip_get_name(from, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (name != nullptr) {
        taken_.emplace(name);
      }
    }
  }

  bool copy(zip_uint64_t i) {
    const char* name = zip_get_name(from_, i, ZIP_FL_ENC_RAW);
    if (name == nullptr) {
      return false;
    }
    std::string as = name;
    if (!take_name(as)) {
      as = stand_in(name, taken_, next_stand_in_);
      names_.push_back(
          {static_cast<zip_uint64_t>(zip_get_num_entries(to_, 0)), name});
    }
    return !as.empty() && copy_entry(to_, from_, i, as.c_str());
  }

  // Takes name for an entry about to be added; false if one has it.
  bool take_name(const std::string& name) {
    return written_.insert(name).second;
  }

  const std::vector<name_put_back>& names() const { return names_; }

 private:
  zip_t* to_;
  zip_t* from_;
  std::unordered_set<std::string> written_;  // as libzip has them so far
  std::unordered_set<std::string> taken_;    // by any entry, or a stand-in
  std::vector<name_put_back> names_;
  std::uint64_t next_stand_in_ = 0;
};

// The archive comment of z, as its bytes are. libzip refuses a comment it
// takes for CP437 (a BBS's banner): every comment is put in after it wrote
// the zip, byte for byte.
std::string archive_comment(zip_t* z) {
  int size = 0;
  const char* comment = zip_get_archive_comment(z, &size, ZIP_FL_ENC_RAW);
  return comment != nullptr && size > 0
             ? std::string(comment, static_cast<std::size_t>(size))
             : std::string();
}

// A packet zip, in the current directory.
class zip_packet final : public packet {
 public:
  zip_packet(std::string path, std::string name)
      : path_(std::move(path)), name_(std::move(name)) {}

  const std::string& shown() const override { return path_; }
  lock_result lock(bool exclusive, std::string& why) override;
  std::unique_ptr<source> open_file(packet_file which, std::string& name,
                                    bool& absent, std::string& why,
                                    int& status) override;
  int list() override { return kOk; }
  const std::vector<index_file>& index_files() const override {
    return index_;
  }
  std::unique_ptr<source> open_index(const index_file& f,
                                     std::string& why) override;
  // A stopped run's temporary files are removed as the next one is made.
  void remove_leftovers() override {}
  commit_end commit(memory_index& index, int& status) override;

 private:
  bool open_zip(std::string& why);
  const index_file* index_entry(zip_uint64_t i) const;
  bool write_new(const std::vector<rebuilt_file>& files,
                 const std::string& temp, std::string& why);

  std::string path_;  // as the user named it
  std::string name_;  // in the current directory
  held_lock directory_lock_;
  held_lock lock_;
  zip_handle z_;
  // The entries this tool reads, by the names it looks for: top-level
  // entries only, names in any case, as in a directory.
  std::optional<zip_uint64_t> messages_;
  std::optional<zip_uint64_t> control_;
  std::optional<zip_uint64_t> toreader_;
  // The index entries, in index_file order (entries of one name too, each
  // its own), the entry number of each, and for each entry its place in
  // index_, if it is one.
  std::vector<index_file> index_;
  std::vector<zip_uint64_t> index_entry_of_;
  std::vector<std::optional<std::size_t>> index_at_;
  // Entry times are read and written as they are only in UTC.
  utc_local_time utc_;
};

// Keeps entry i as the one for upper if it comes first by the spelling rule.
void keep_first(std::optional<zip_uint64_t>& kept, zip_t* z, zip_uint64_t i,
                std::string_view name, std::string_view upper) {
  const std::string_view so_far =
      kept ? zip_get_name(z, *kept, ZIP_FL_ENC_RAW) : "";
  if (comes_first(so_far, name, upper)) {
    kept = i;
  }
}

// Opens the zip and lists its entries. False, with why, if it is no zip, a
// damaged one, or holds an encrypted entry: this tool neither reads nor
// copies those.
bool zip_packet::open_zip(std::string& why) {
  int error = 0;
  z_.reset(zip_open(name_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (z_ == nullptr && (error == ZIP_ER_INCONS || error == ZIP_ER_EXISTS)) {
    // Bytes after the end record (an XMODEM transfer pads a file to 128
    // bytes with 0x1A or NULs), or two entries of one name: unzip takes
    // such a packet, and so does libzip without its stricter checks; the
    // entries' data is still checked as it is read, and the new packet has
    // no such bytes.
    z_.reset(zip_open(name_.c_str(), ZIP_RDONLY, &error));
  }
  if (z_ == nullptr) {
    why = error == ZIP_ER_NOZIP && begins_as_zip(name_.c_str())
              ? "a zip archive cut short or damaged: its directory at the "
                "end is missing"
              : open_error_text(error);
    return false;
  }
  zip_t* z = z_.get();
  const zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<std::pair<index_file, zip_uint64_t>> found;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr || zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0) {
      continue;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
        st.encryption_method != ZIP_EM_NONE) {
      why = std::string(raw) + " is encrypted";
      return false;
    }
    const std::string_view name = raw;
    if (const auto slot = index_slot_of(name)) {
      found.push_back({{*slot, std::string(name), entry_kind::regular}, i});
    }
    keep_first(messages_, z, i, name, "MESSAGES.DAT");
    keep_first(control_, z, i, name, "CONTROL.DAT");
    keep_first(toreader_, z, i, name, "TOREADER.EXT");
  }
  // Of entries of one name, the first is the slot's own file if the name
  // is; the others are twins.
  std::sort(found.begin(), found.end());
  index_at_.assign(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)),
                   std::nullopt);
  for (auto& [file, entry] : found) {
    index_at_[entry] = index_.size();
    index_.push_back(std::move(file));
    index_entry_of_.push_back(entry);
  }
  return true;
}

std::unique_ptr<source> zip_packet::open_file(packet_file which,
                                              std::string& name, bool& absent,
                                              std::string& why,
                                              int& /*status*/) {
  absent = false;
  if (which == packet_file::messages && !open_zip(why)) {
    name = path_;
    return nullptr;
  }
  const std::optional<zip_uint64_t>& entry =
      which == packet_file::messages  ? messages_
      : which == packet_file::control ? control_
                                      : toreader_;
  if (!entry) {
    absent = true;
    name = which == packet_file::messages ? "MESSAGES.DAT"
           : which == packet_file::control ? "CONTROL.DAT"
                                           : "TOREADER.EXT";
    why = "not in " + path_;
    return nullptr;
  }
  name = zip_get_name(z_.get(), *entry, ZIP_FL_ENC_RAW);
  return open_entry(z_.get(), *entry, why);
}

std::unique_ptr<source> zip_packet::open_index(const index_file& f,
                                               std::string& why) {
  const auto at = static_cast<std::size_t>(&f - index_.data());
  return open_entry(z_.get(), index_entry_of_.at(at), why);
}

// The packet's directory is locked shared, so that runs on several packets
// there go together but none beside a directory run there; then the packet
// itself, and the file locked must still be the packet: one put in its
// place meanwhile is another run's to rebuild.
lock_result zip_packet::lock(bool exclusive, std::string& why) {
  const lock_result directory = lock_directory(false, directory_lock_, why);
  if (directory == lock_result::busy || directory == lock_result::failed) {
    return directory;
  }
  const lock_result file = lock_file(name_.c_str(), exclusive, lock_, why);
  if (file == lock_result::held && !still_named(lock_, name_.c_str())) {
    why = "was replaced while it was being locked";
    lock_ = held_lock();
    return lock_result::busy;
  }
  return directory == lock_result::held ? file : directory;
}

// True if name is a leftover of a stopped run's new packet temp: temp itself,
// or libzip's file for it, temp and a dot and six letters or digits.
bool is_leftover(std::string_view name, std::string_view temp) {
  if (name == temp) {
    return true;
  }
  if (name.size() != temp.size() + 7 || !name.starts_with(temp) ||
      name[temp.size()] != '.') {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(temp.size()) + 1,
                     name.end(), [](char ch) {
                       return (ch >= '0' && ch <= '9') ||
                              (ch >= 'A' && ch <= 'Z') ||
                              (ch >= 'a' && ch <= 'z');
                     });
}

// The temporary file the new packet is written to, beside it, under a name
// no directory run uses ("~vorndal-zip-MYBBS.QWK.tmp"); leftovers of a run
// that was stopped go first.
std::string temporary_for(const std::string& base) {
  std::string temp = "~vorndal-zip-" + base + ".tmp";
  std::string why;
  for_each_entry(
      [&](std::string_view name, entry_kind kind) {
        if (kind != entry_kind::directory && is_leftover(name, temp)) {
          remove_entry(std::string(name).c_str(), why);
        }
      },
      why);
  return temp;
}

// The index file that entry i of the packet is, if it is one.
const index_file* zip_packet::index_entry(zip_uint64_t i) const {
  return i < index_at_.size() && index_at_[i] ? &index_[*index_at_[i]]
                                              : nullptr;
}

// Writes the new packet to temp: the old one's entries in their order, each
// slot's own index entry replaced in its place by the rebuilt file (copied
// as it is where that holds the same records), the twins and stale index
// entries left out; then the rebuilt files of slots that had none, in slot
// order; then the archive comment. False, with why, if that fails.
bool zip_packet::write_new(const std::vector<rebuilt_file>& files,
                           const std::string& temp, std::string& why) {
  zip_t* old = z_.get();
  int error = 0;
  zip_handle out(zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
  if (out == nullptr) {
    why = open_error_text(error);
    return false;
  }
  std::vector<const rebuilt_file*> of_slot(kSlots);
  for (const rebuilt_file& f : files) {
    of_slot[f.slot] = &f;
  }
  entry_copier copier(out.get(), old);
  bool ok = true;
  for (zip_uint64_t i = 0; ok && i < index_at_.size(); ++i) {
    const index_file* f = index_entry(i);
    if (f == nullptr) {
      ok = copier.copy(i);
      continue;
    }
    const rebuilt_file* rebuilt = of_slot[f->slot];
    if (rebuilt == nullptr || !is_own(*f)) {
      continue;  // removed
    }
    ok = rebuilt->kept ? copier.copy(i)
                       : copier.take_name(f->name) &&
                             add_index_file(out.get(), f->name, *rebuilt, old,
                                            *messages_);
  }
  for (const rebuilt_file& f : files) {
    if (ok && own_file(f.slot) == nullptr) {
      ok = add_index_file(out.get(), final_name(f.slot).data(), f, old,
                          *messages_);
    }
  }
  // Written here, at close, to a file of libzip's that it renames to temp:
  // its runner's alone until it has the packet's owner and permissions.
  {
    const private_files private_new;
    ok = ok && zip_close(out.get()) == 0;
  }
  if (!ok) {
    why = zip_strerror(out.get());
    return false;
  }
  static_cast<void>(out.release());
  const std::string comment = archive_comment(old);
  return (copier.names().empty() && comment.empty()) ||
         put_back(temp, copier.names(), comment, why);
}

// Writes the new packet to a temporary file, makes it durable and puts it
// over the old one. On a failure before that, the packet is as it was, and
// no temporary file is left. A packet whose index entries are all right
// already is not written at all.
commit_end zip_packet::commit(memory_index& index, int& status) {
  std::vector<rebuilt_file> files;
  index.visit_files([&](ndx_slot slot, file_pieces pieces) {
    files.push_back({slot, {pieces.begin(), pieces.end()}});
  });
  std::vector<bool> kept(kSlots);
  for (rebuilt_file& f : files) {
    const index_file* own = own_file(f.slot);
    f.kept = own != nullptr && compare_with_rebuild(*this, *own, f.pieces).right();
    kept[f.slot] = f.kept;
  }
  std::vector<bool> has_records(kSlots);
  for (const rebuilt_file& f : files) {
    has_records[f.slot] = true;
  }
  // Its index entries as the commit leaves them: kept, replaced or removed.
  const auto is_removed = [&](const index_file& f) {
    return !has_records[f.slot] || !is_own(f);
  };
  if (std::all_of(files.begin(), files.end(),
                  [](const rebuilt_file& f) { return f.kept; }) &&
      std::none_of(index_.begin(), index_.end(), is_removed)) {
    return commit_end::unchanged;
  }
  const std::string temp = temporary_for(name_);
  // A temporary file that cannot be removed is named, for the user to.
  const auto discard = [&] {
    std::string why;
    if (!remove_entry(temp.c_str(), why)) {
      status = first_failure(status, tell(failure::index_remove, temp, why));
    }
    return commit_end::nothing_replaced;
  };
  std::string why;
  if (!write_new(files, temp, why)) {
    status = first_failure(status, tell(failure::index_write, path_, why));
    return discard();
  }
  // The packet's owner, group, permissions and attributes, or the packet
  // stays as it is: a rebuild must not take it from its owner.
  if (!copy_ownership(name_.c_str(), temp.c_str(), why)) {
    status = first_failure(status, tell(failure::index_replace, path_, why));
    return discard();
  }
  // Its data on disk before its name moves.
  if (!file_made_durable(temp.c_str(), why)) {
    status =
        first_failure(status, tell(failure::not_durable_packet, path_, why));
    return discard();
  }
  const std::uint64_t names = names_of(name_.c_str());
  // Read to its end: closed, as Windows renames over no file held open.
  z_.reset();
  if (!replace_entry(temp.c_str(), name_.c_str(), why)) {
    status = first_failure(status, tell(failure::index_replace, path_, why));
    return discard();
  }
  for (const ndx_slot slot : index.slots_met()) {
    if (!kept[slot]) {
      announce(slot);
    }
  }
  for (const index_file& f : index_) {
    if (is_removed(f)) {
      announce_removal(f.name);
    }
  }
  if (names > 1) {
    say("%s has other names (hard links): they keep the old packet.\n",
        path_.c_str());
  }
  if (!directory_made_durable(why)) {
    status = first_failure(status,
                           tell(failure::not_durable_directory, ".", why));
  }
  return commit_end::done;
}

}  // namespace

bool can_open_packets() { return true; }

std::unique_ptr<packet> packet_zip(const std::string& path,
                                   const std::string& name) {
  return std::make_unique<zip_packet>(path, name);
}

}  // namespace vorndal
