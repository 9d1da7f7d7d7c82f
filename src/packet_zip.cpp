// A packet zip, read and rewritten by this tool itself. Nothing is ever
// extracted to disk: the scan reads MESSAGES.DAT from its entry, inflated
// with zlib as it is read, and the new packet is the old one's entries
// copied byte for byte (local record and central header, only their
// offsets changed), with the index entries a rebuild makes in place of the
// old ones. The packet is read by the descriptor it was locked as, and the
// new one is written, owned and synced by its own.
#include "packet_zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "banner.h"
#include "check.h"
#include "console.h"
#include "failure.h"
#include "file_locking.h"
#include "file_paths.h"
#include "file_reading.h"
#include "file_replacing.h"
#include "format.h"
#include "interrupts.h"
#include "memory_index.h"
#include "plan.h"
#include "qwk_packet.h"
#include "source.h"
#include "status.h"
#include "zip_format.h"

namespace vorndal {
namespace {

constexpr std::size_t kChunk = std::size_t{256} * 1024;

// The deflate level of the index entries a rebuild writes: the fastest.
// Records compress well at any level (five bytes, four of them an MBF
// number that grows slowly), and the default level takes several times as
// long for a few per cent.
constexpr int kIndexLevel = 1;

// An entry of the packet zip, checked against its local header.
struct zip_item {
  central_header c;
  // Its name as readers take it: a '\\' is a folder's end in one made on
  // MS-DOS or Windows, as Info-ZIP's unzip reads it.
  std::string name;
  std::uint64_t record_at = 0;    // its local header, in the file
  std::uint64_t data_at = 0;      // its data
  std::uint64_t record_size = 0;  // header, data and data descriptor
  // Its data descriptor gives a CRC other than the directory's: taken only
  // for an entry the run reads, which checks its data against the
  // directory's CRC.
  bool descriptor_crc_differs = false;
};

// Reads a file's small records (local headers, data descriptors) through a
// window of its bytes, so that a packet of many small entries costs a read
// per window, not per entry.
class window_reader {
 public:
  explicit window_reader(const held_file& f) : f_(f) {}
  // size bytes at offset, or nullptr with why if the file does not hold
  // them.
  const std::uint8_t* get(std::uint64_t offset, std::size_t size,
                          std::string& why) {
    if (offset < at_ || offset - at_ > bytes_.size() ||
        bytes_.size() - (offset - at_) < size) {
      if (offset > f_.size() || f_.size() - offset < size) {
        why = "ends early";
        return nullptr;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
          std::max<std::size_t>(size, std::size_t{64} * 1024),
          f_.size() - offset));
      bytes_.resize(n);
      at_ = offset;
      if (!f_.read_at(offset, bytes_.data(), n, why)) {
        bytes_.clear();
        return nullptr;
      }
    }
    return bytes_.data() + (offset - at_);
  }

 private:
  const held_file& f_;
  std::uint64_t at_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// An entry's data, read from the packet and inflated as it is read, its
// size and CRC checked against the zip's directory at its end.
class entry_source final : public source {
 public:
  entry_source(const held_file& f, const zip_item& e)
      : f_(f), e_(e), in_at_(e.data_at), in_left_(e.c.compressed) {}
  ~entry_source() override {
    if (inflating_) {
      inflateEnd(&z_);
    }
  }
  entry_source(const entry_source&) = delete;
  entry_source& operator=(const entry_source&) = delete;

  // False, with why, if its method is one this tool cannot read.
  bool start(std::string& why) {
    if (e_.c.method == kStored) {
      return true;
    }
    if (e_.c.method != kDeflated) {
      why = "is compressed by method " + std::to_string(e_.c.method) +
            ", which this tool cannot read";
      return false;
    }
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) {
      why = "zlib cannot start";
      return false;
    }
    inflating_ = true;
    return true;
  }

  // Serves the scan's small reads from a buffer of inflated bytes, filled
  // a large piece at a time.
  std::size_t read(std::uint8_t* to, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      if (at_ == filled_) {
        if (ended_ || failed_ || !refill()) {
          break;
        }
        continue;
      }
      const std::size_t n = std::min(size - done, filled_ - at_);
      std::copy_n(out_.data() + at_, n, to + done);
      at_ += n;
      done += n;
    }
    return done;
  }
  bool failed() const override { return failed_; }
  const std::string& reason() const override { return why_; }
  std::uint64_t size() const override { return e_.c.uncompressed; }

 private:
  void fail(std::string why) {
    if (!failed_) {
      failed_ = true;
      why_ = std::move(why);
    }
  }

  // Fills the buffer with the next inflated bytes; at the end checks the
  // size and CRC. False if there are none.
  bool refill() {
    at_ = 0;
    filled_ = e_.c.method == kStored ? read_stored() : inflate_more();
    crc_ = crc32(crc_, out_.data(), static_cast<uInt>(filled_));
    total_ += filled_;
    if (total_ > e_.c.uncompressed) {
      fail("its data is longer than the zip's directory says");
      filled_ = 0;
    }
    if (ended_ && !failed_ &&
        (total_ != e_.c.uncompressed || crc_ != e_.c.crc)) {
      fail(
          "its data is damaged: its size or CRC is not the one the zip's "
          "directory gives");
      filled_ = 0;
    }
    return filled_ > 0;
  }

  std::size_t read_stored() {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(in_left_, out_.size()));
    if (n > 0 && !f_.read_at(in_at_, out_.data(), n, why_)) {
      fail(why_);
      return 0;
    }
    in_at_ += n;
    in_left_ -= n;
    ended_ = in_left_ == 0;
    return n;
  }

  std::size_t inflate_more() {
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    while (z_.avail_out > 0 && !ended_ && !failed_) {
      if (z_.avail_in == 0 && in_left_ > 0) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(in_left_, in_.size()));
        if (!f_.read_at(in_at_, in_.data(), n, why_)) {
          fail(why_);
          break;
        }
        in_at_ += n;
        in_left_ -= n;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended_ = true;
      } else if (r == Z_BUF_ERROR && z_.avail_in == 0 && in_left_ == 0) {
        fail("its data ends early");
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        fail(std::string("its data is damaged: ") +
             (z_.msg != nullptr ? z_.msg : "zlib cannot inflate it"));
      }
    }
    return failed_ ? 0 : out_.size() - z_.avail_out;
  }

  const held_file& f_;
  const zip_item& e_;
  std::uint64_t in_at_;
  std::uint64_t in_left_;
  std::uint64_t total_ = 0;  // inflated so far
  uLong crc_ = 0;
  z_stream z_{};
  bool inflating_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string why_;
  std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(kChunk);
  std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(kChunk);
  std::size_t at_ = 0;      // the next byte of out_ to give
  std::size_t filled_ = 0;  // how many out_ holds
};

// The new packet, as it is written: the bytes out holds, the central
// directory that will follow them, and the deflaters of its index entries,
// each made once and reset for every entry: a reset clears the deflater's
// hash table, so small entries (most, with many conferences) get one with
// a small table, and 65,536 of them cost no more than their records.
struct new_zip {
  new_zip(new_file& to, std::uint64_t by) : out(to), shift(by) {}
  ~new_zip() {
    for (deflater_state& s : deflaters) {
      if (s.ready) {
        deflateEnd(&s.z);
      }
    }
  }
  new_zip(const new_zip&) = delete;
  new_zip& operator=(const new_zip&) = delete;

  // A deflater for an entry of size bytes, ready; nullptr if zlib cannot
  // start.
  z_stream* deflater(std::uint64_t size) {
    constexpr std::uint64_t kSmall = std::uint64_t{64} * 1024;
    deflater_state& s = deflaters[size < kSmall ? 0 : 1];
    if (s.ready) {
      return deflateReset(&s.z) == Z_OK ? &s.z : nullptr;
    }
    s.ready = deflateInit2(&s.z, kIndexLevel, Z_DEFLATED, -MAX_WBITS,
                           size < kSmall ? 1 : 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return s.ready ? &s.z : nullptr;
  }

  struct deflater_state {
    z_stream z{};
    bool ready = false;
  };

  new_file& out;
  std::uint64_t shift;  // as the old packet counts its offsets
  std::vector<std::uint8_t> directory;
  std::uint64_t entries = 0;
  std::array<deflater_state, 2> deflaters{};
  std::vector<std::uint8_t> deflated;  // an entry's, before it is written
};

// Deflates pieces, size bytes in all, into z.deflated. Deflated in memory
// first, where the index already is: the local header needs the compressed
// size, and a write back over it would cost a call per entry. The size
// deflated, or nullopt with why.
std::optional<std::uint64_t> deflate_pieces(
    new_zip& z, const std::vector<std::span<const std::uint8_t>>& pieces,
    std::uint64_t size, std::string& why) {
  z_stream* d = z.deflater(size);
  if (d == nullptr) {
    why = "zlib cannot start";
    return std::nullopt;
  }
  z.deflated.resize(deflateBound(d, static_cast<uLong>(size)) + 64);
  d->next_out = z.deflated.data();
  d->avail_out = static_cast<uInt>(z.deflated.size());
  int r = Z_OK;
  for (const auto piece : pieces) {
    if (piece.empty()) {
      continue;
    }
    d->next_in = const_cast<Bytef*>(piece.data());
    d->avail_in = static_cast<uInt>(piece.size());
    r = deflate(d, Z_NO_FLUSH);
    if (r != Z_OK || d->avail_in != 0) {
      break;
    }
  }
  if (r == Z_OK) {
    r = deflate(d, Z_FINISH);
  }
  if (r != Z_STREAM_END) {
    why = "zlib cannot deflate it";
    return std::nullopt;
  }
  return d->total_out;
}

// Writes a rebuilt index file under name into z, in the method, time and
// attributes of the message file's entry (messages): stored where it is
// stored, else deflated. A rebuild of the same packet gives the same bytes.
bool write_index_entry(new_zip& z, const std::string& name,
                       const rebuilt_file& file, const central_header& messages,
                       std::string& why) {
  new_entry e;
  e.name = name;
  e.made_by = messages.made_by;
  e.method = messages.method == kStored ? kStored : kDeflated;
  e.time = messages.time;
  e.date = messages.date;
  e.external = messages.external;
  uLong crc = 0;
  for (const auto piece : file.pieces) {
    crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
    e.uncompressed += piece.size();
  }
  e.crc = static_cast<std::uint32_t>(crc);
  const std::uint64_t at = z.out.size();
  if (e.method == kStored) {
    e.compressed = e.uncompressed;
    if (!z.out.write(local_header_of(e), why)) {
      return false;
    }
    for (const auto piece : file.pieces) {
      if (!z.out.write(piece, why)) {
        return false;
      }
    }
  } else {
    const std::optional<std::uint64_t> size =
        deflate_pieces(z, file.pieces, e.uncompressed, why);
    if (!size) {
      return false;
    }
    e.compressed = *size;
    if (!z.out.write(local_header_of(e), why) ||
        !z.out.write(std::span(z.deflated.data(), *size), why)) {
      return false;
    }
  }
  const std::vector<std::uint8_t> central = central_header_of(e, at - z.shift);
  z.directory.insert(z.directory.end(), central.begin(), central.end());
  ++z.entries;
  return true;
}

// A packet zip, in the current directory.
class zip_packet final : public packet {
 public:
  zip_packet(std::string path, std::string name, std::string options)
      : path_(std::move(path)),
        name_(std::move(name)),
        options_(std::move(options)) {}

  const std::string& shown() const override { return path_; }
  lock_result lock(bool exclusive, std::string& why) override;
  opened_file open_file(packet_file which) override;
  int list() override { return kOk; }
  bool is_no_packet() const override { return no_zip_; }
  void hint_no_packet() const override;
  const packet_listing& listing() const override { return names_; }
  std::unique_ptr<source> open_index(const index_file& f,
                                     std::string& why) override;
  void remove_leftovers() override;
  void tell_leftovers() const override;
  commit_end commit(const index_plan& plan, std::span<const ndx_slot> order,
                    int& status) override;

 private:
  bool open_zip(std::string& why);
  bool read_entries(std::string& why);
  bool check_item(window_reader& local, const central_header& c, zip_item& e,
                  std::string& why) const;
  std::unique_ptr<source> open_item(std::size_t i, std::string& why) const;
  const index_file* index_entry(std::size_t i) const;
  bool write_new(new_file& out, const index_plan& plan, std::string& why) const;
  bool copy_item(new_zip& z, std::size_t i, std::string& why) const;

  std::string path_;     // as the user named it
  std::string name_;     // in the current directory
  std::string options_;  // the command's, for a hint
  held_lock directory_lock_;
  held_lock lock_;
  held_file file_;  // the packet, as it was locked
  bool no_zip_ = false;
  zip_end end_;
  std::vector<std::uint8_t> directory_;  // its central directory's bytes
  std::vector<zip_item> items_;          // in the directory's order
  // The entries as a packet's names: top-level entries only, names in any
  // case, as in a directory; and for each entry its place among the index
  // files, if it is one.
  packet_listing names_{false, false};
  // The packet's folder in the zip, "" for the top, with its '/', as
  // readers take it; and as its entries spell it.
  std::string folder_;
  std::string folder_written_;

  std::vector<std::optional<std::size_t>> index_at_;
};

// The folder of the zip the packet is in: none ("") where a MESSAGES.DAT is
// at the top, as packers write it; else the one folder that holds one, as a
// packer that keeps paths leaves it ("spool/olr/node01/"), and readers
// that unpack without the folders read. Nothing, with why, if two do.
std::optional<std::string> packet_folder(const std::vector<zip_item>& items,
                                         std::string& why) {
  std::optional<std::string> found;
  std::string two;  // the folders, where there are two
  for (const zip_item& e : items) {
    const std::string_view name = e.name;
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) {
      if (same_name_any_case(name, "MESSAGES.DAT")) {
        return "";
      }
      continue;
    }
    if (!same_name_any_case(name.substr(slash + 1), "MESSAGES.DAT")) {
      continue;
    }
    const std::string folder(name.substr(0, slash + 1));
    if (found && *found != folder && two.empty()) {
      two = *found + " and " + folder;
    }
    found = found.value_or(folder);
  }
  if (!two.empty()) {
    why = "holds a MESSAGES.DAT in two folders, " + two +
          ": which is the packet?";
    return std::nullopt;
  }
  return found.value_or("");
}

// Reads the zip's end records and central directory, and checks every
// entry against its local header. False, with why, if it is no zip, a
// damaged one, or holds an encrypted entry: this tool neither reads nor
// copies those.
bool zip_packet::open_zip(std::string& why) {
  if (!file_.is_open() && !file_.open(name_.c_str(), why)) {
    return false;
  }
  const std::uint64_t size = file_.size();
  std::vector<std::uint8_t> tail(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailMax)));
  if (!file_.read_at(size - tail.size(), tail.data(), tail.size(), why)) {
    return false;
  }
  std::optional<zip_end> end = find_end(tail, size, why);
  if (!end) {
    std::array<std::uint8_t, 4> head{};
    std::string unused;
    if (file_.read_at(0, head.data(), head.size(), unused) &&
        head == std::array<std::uint8_t, 4>{'P', 'K', 3, 4}) {
      why =
          "a zip archive cut short or damaged: its directory at the end is "
          "missing";
    } else {
      // No zip at all, not even the start of one.
      no_zip_ = true;
    }
    return false;
  }
  end_ = std::move(*end);
  directory_.resize(static_cast<std::size_t>(end_.directory_size));
  if (!file_.read_at(end_.directory_at, directory_.data(), directory_.size(),
                     why)) {
    return false;
  }
  return read_entries(why);
}

// Checks entry c against its local header and data descriptor, read
// through local, and fills e with where its record is. False, with why, if
// they disagree, or it is encrypted.
bool zip_packet::check_item(window_reader& local, const central_header& c,
                            zip_item& e, std::string& why) const {
  const auto disagree = [&] {
    why = "the zip's directory and its entry " + c.name + " disagree";
    return false;
  };
  e.record_at = c.local_at + end_.shift;
  const std::uint8_t* head = local.get(e.record_at, kLocalHeaderSize, why);
  const std::size_t head_size =
      head == nullptr ? 0
                      : local_header_size(std::span(head, kLocalHeaderSize));
  const std::uint8_t* whole =
      head == nullptr ? nullptr : local.get(e.record_at, head_size, why);
  if (whole == nullptr || !local_agrees(std::span(whole, head_size), c, why)) {
    return disagree();
  }
  if ((c.flags & 1U) != 0) {
    why = c.name + " is encrypted";
    return false;
  }
  // Before the window moves on: whole points into it.
  const bool zip64 = local_is_zip64(std::span(whole, head_size));
  e.data_at = e.record_at + head_size;
  e.record_size = head_size + c.compressed;
  if (c.compressed > end_.end_at || e.data_at > end_.end_at - c.compressed) {
    return disagree();
  }
  if ((c.flags & 8U) != 0) {
    const std::uint64_t after = e.data_at + c.compressed;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kDataDescriptorMax, end_.end_at - after));
    const std::uint8_t* d = local.get(after, n, why);
    const std::optional<std::size_t> size =
        d == nullptr ? std::nullopt
                     : data_descriptor_size(std::span(d, n), c, zip64,
                                            &e.descriptor_crc_differs);
    if (!size) {
      return disagree();
    }
    e.record_size += *size;
  }
  if (c.method == kStored && c.compressed != c.uncompressed) {
    return disagree();
  }
  return true;
}

// Lists the directory's entries, each checked against its local header and
// data descriptor, and finds the files this tool reads among them.
bool zip_packet::read_entries(std::string& why) {
  std::optional<std::vector<central_header>> headers =
      read_central_directory(directory_, why);
  if (!headers) {
    return false;
  }
  // A writer that knows no zip64 counts past 65,535 entries modulo 2^16.
  const std::uint64_t counted =
      end_.end64.empty() ? headers->size() & 0xFFFF : headers->size();
  if (counted != (end_.end64.empty() ? end_.entries & 0xFFFF : end_.entries)) {
    why =
        "its central directory does not hold the entries its end record "
        "counts";
    return false;
  }
  window_reader local(file_);
  for (central_header& c : *headers) {
    zip_item e;
    if (!check_item(local, c, e, why)) {
      return false;
    }
    e.c = std::move(c);
    e.name = e.c.name;
    const unsigned host = e.c.made_by >> 8;
    if (host == 0 || host == 11 || host == 14) {  // FAT, NTFS, VFAT
      std::replace(e.name.begin(), e.name.end(), '\\', '/');
    }
    items_.push_back(std::move(e));
  }
  const std::optional<std::string> folder = packet_folder(items_, why);
  if (!folder) {
    return false;
  }
  folder_ = *folder;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const std::string_view name = items_[i].name;
    if (name.starts_with(folder_)) {
      names_.take(name.substr(folder_.size()), entry_kind::regular, i);
      // New entries go in the folder as its packet spells it.
      if (!folder_.empty() && folder_written_.empty()) {
        folder_written_ = items_[i].c.name.substr(0, folder_.size());
      }
    }
  }
  names_.done();
  index_at_.assign(items_.size(), std::nullopt);
  const std::vector<index_file>& index = names_.index_files();
  std::vector<bool> read(items_.size());
  for (std::size_t k = 0; k < index.size(); ++k) {
    index_at_[index[k].entry] = k;
    read[index[k].entry] = names_.is_own(index[k]);
  }
  for (const packet_file f :
       {packet_file::messages, packet_file::control, packet_file::toreader}) {
    if (!names_.name_of(f).empty()) {
      read[names_.entry_of(f)] = true;
    }
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].descriptor_crc_differs && !read[i]) {
      why =
          "the zip's directory and its entry " + items_[i].c.name + " disagree";
      return false;
    }
  }
  return true;
}

std::unique_ptr<source> zip_packet::open_item(std::size_t i,
                                              std::string& why) const {
  auto in = std::make_unique<entry_source>(file_, items_[i]);
  if (!in->start(why)) {
    return nullptr;
  }
  return in;
}

opened_file zip_packet::open_file(packet_file which) {
  opened_file o;
  if (which == packet_file::messages && !open_zip(o.why)) {
    o.name = path_;
    return o;
  }
  if (names_.name_of(which).empty()) {
    o.absent = true;
    o.name = which == packet_file::messages  ? "MESSAGES.DAT"
             : which == packet_file::control ? "CONTROL.DAT"
                                             : "TOREADER.EXT";
    o.why = "not in " + path_;
    return o;
  }
  const std::size_t entry = names_.entry_of(which);
  o.name = items_[entry].c.name;
  o.in = open_item(entry, o.why);
  return o;
}

std::unique_ptr<source> zip_packet::open_index(const index_file& f,
                                               std::string& why) {
  return open_item(f.entry, why);
}

// The packet's directory is locked shared, so that runs on several packets
// there go together but none beside a directory run there; then the packet
// itself, as it is held open for reading, and the name must still be that
// file: one put in its place meanwhile is another run's to rebuild.
lock_result zip_packet::lock(bool exclusive, std::string& why) {
  const lock_result directory = lock_directory(false, directory_lock_, why);
  if (directory == lock_result::busy || directory == lock_result::failed) {
    return directory;
  }
  if (!file_.open(name_.c_str(), why)) {
    return lock_result::failed;
  }
  const lock_result file =
      lock_file(file_, name_.c_str(), exclusive, lock_, why);
  if (file == lock_result::held && !file_.is_named(name_.c_str())) {
    why = "was replaced while it was being locked";
    lock_ = held_lock();
    return lock_result::busy;
  }
  return directory == lock_result::held ? file : directory;
}

// The temporary file the new packet is written to, beside it, under a name
// no directory run uses ("~vorndal-zip-MYBBS.QWK.tmp"), the same each run
// so that a stopped run's is found again. A packet name too long to fit in
// it within the 255 bytes file systems allow is cut, at a character's start,
// and its hash told after it.
std::string temporary_for(const std::string& base) {
  constexpr std::size_t kKept = 200;
  if (base.size() <= kKept + 16) {
    return "~vorndal-zip-" + base + ".tmp";
  }
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char ch : base) {
    hash = (hash ^ static_cast<std::uint8_t>(ch)) * 16777619U;
  }
  std::size_t cut = kKept;
  while (cut > 0 && (static_cast<std::uint8_t>(base[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string hex(8, '0');
  for (std::size_t i = 0; i < 8; ++i) {
    hex[7 - i] = "0123456789abcdef"[(hash >> (4 * i)) & 0xF];
  }
  return "~vorndal-zip-" + base.substr(0, cut) + "-" + hex + ".tmp";
}

// True if a stopped run's temporary file is there: the new packet of a run
// stopped while it was written, or the old packet of one killed right after
// the new one took its name (that name exactly: no other file is this
// tool's).
bool leftover_at(const std::string& temp) {
  std::string why;
  return probe_entry(temp.c_str(), why) == probe_result::present &&
         !is_directory(temp.c_str());
}

void zip_packet::remove_leftovers() {
  const std::string temp = temporary_for(name_);
  std::string why;
  if (leftover_at(temp)) {
    remove_entry(temp.c_str(), why);
  }
}

void zip_packet::tell_leftovers() const {
  const std::string temp = temporary_for(name_);
  if (leftover_at(temp)) {
    const path_parts parts = split_path(path_, dos_paths());
    const std::string shown =
        parts.directory.empty()
            ? temp
            : path_.substr(0, path_.size() - parts.name.size()) + temp;
    say("%s was left by a stopped run: a run without --check removes it.\n",
        shown.c_str());
  }
}

// The index file that entry i of the packet is, if it is one.
const index_file* zip_packet::index_entry(std::size_t i) const {
  return i < index_at_.size() && index_at_[i]
             ? &names_.index_files()[*index_at_[i]]
             : nullptr;
}

// Copies entry i into z as it is: its local record byte for byte, its
// central header with its new offset.
bool zip_packet::copy_item(new_zip& z, std::size_t i, std::string& why) const {
  const zip_item& e = items_[i];
  const std::uint64_t at = z.out.size();
  // In pieces, each shown on the progress line: a message file of a few
  // gigabytes is one entry, copied for seconds.
  constexpr std::uint64_t kPiece = std::uint64_t{16} << 20;
  for (std::uint64_t done = 0; done < e.record_size;) {
    const std::uint64_t n = std::min(kPiece, e.record_size - done);
    if (!z.out.copy_from(file_, e.record_at + done, n, why)) {
      return false;
    }
    done += n;
    show_writing(path_, z.out.size(), file_.size());
  }
  const std::vector<std::uint8_t> central = moved_central_header(
      std::span(directory_).subspan(e.c.at, e.c.size), e.c, at - z.shift);
  z.directory.insert(z.directory.end(), central.begin(), central.end());
  ++z.entries;
  show_writing(path_, z.out.size(), file_.size());
  return true;
}

// Writes the new packet to out: the bytes before the old one's first entry
// (a self-extractor's stub), then its entries in their order, each slot's
// own index entry replaced in its place by the rebuilt file (copied as it
// is where that holds the same records), the twins and stale index entries
// left out; then the rebuilt files of slots that had none, in slot order;
// then the central directory and the end records, with the old comment.
// False, with why, if that fails.
bool zip_packet::write_new(new_file& out, const index_plan& plan,
                           std::string& why) const {
  new_zip z(out, end_.shift);
  std::uint64_t first = end_.directory_at;
  for (const zip_item& e : items_) {
    first = std::min(first, e.record_at);
  }
  if (first > 0 && !out.copy_from(file_, 0, first, why)) {
    return false;
  }
  // What becomes of each index entry: the plan of the slot it is the own
  // file of, or nothing (removed).
  std::vector<const slot_plan*> of_entry(items_.size());
  for (const slot_plan& s : plan.slots) {
    if (s.own != nullptr) {
      of_entry[s.own->entry] = &s;
    }
  }
  const central_header& messages =
      items_[names_.entry_of(packet_file::messages)].c;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const slot_plan* s = of_entry[i];
    if (index_entry(i) != nullptr && s == nullptr) {
      continue;  // removed
    }
    const bool ok = s == nullptr || s->action == slot_action::right
                        ? copy_item(z, i, why)
                        : write_index_entry(z, folder_written_ + s->name,
                                            *s->file, messages, why);
    if (!ok) {
      return false;
    }
  }
  for (const slot_plan& s : plan.slots) {
    if (s.action == slot_action::make &&
        !write_index_entry(z, folder_written_ + s.name, *s.file, messages,
                           why)) {
      return false;
    }
  }
  const std::uint64_t directory_at = out.size();
  if (!out.write(z.directory, why)) {
    return false;
  }
  const std::uint64_t end64_at = out.size();
  return out.write(end_records(end_, z.entries, z.directory.size(),
                               directory_at - z.shift, end64_at - z.shift),
                   why) &&
         out.flush(why);
}

// Writes the new packet to a temporary file of its own, gives it the
// packet's owner, makes it durable and puts it in place of the packet, if
// the name still holds the packet that was read. On a failure before that,
// or an interrupt, the packet is as it was, and no temporary file is left.
// A packet whose index entries are all right already is not written at all.
commit_end zip_packet::commit(const index_plan& plan,
                              std::span<const ndx_slot> order, int& status) {
  std::string why;
  // A packet its runner may not write to is not replaced behind its back.
  if (!may_write(name_.c_str(), why)) {
    status = first_failure(status, tell(failure::index_replace, path_, why));
    return commit_end::nothing_replaced;
  }
  const std::string temp = temporary_for(name_);
  remove_on_interrupt(temp, interrupted_line(path_), reason_prefix(path_));
  new_file out;
  if (!out.create(temp.c_str(), why)) {
    forget_interrupt();
    // Named: a file of that name that is not this tool's is in the way.
    status = first_failure(status, tell(failure::index_write, temp, why));
    return commit_end::nothing_replaced;
  }
  // A temporary file that cannot be removed is named, for the user to.
  const auto discard = [&] {
    std::string not_removed;
    if (!out.remove(not_removed)) {
      status =
          first_failure(status, tell(failure::index_remove, temp, not_removed));
    }
    return commit_end::nothing_replaced;
  };
  if (!write_new(out, plan, why)) {
    status = first_failure(status, tell(failure::index_write, path_, why));
    return discard();
  }
  // The packet's owner, group, attributes and permissions, or the packet
  // stays as it is: a rebuild must not take it from its owner.
  if (!out.take_owner_of(file_, why)) {
    status = first_failure(status, tell(failure::index_replace, path_, why));
    return discard();
  }
  // Its data on disk before its name moves.
  if (!out.sync(why)) {
    status =
        first_failure(status, tell(failure::not_durable_packet, path_, why));
    return discard();
  }
  const std::uint64_t names = file_.names();
  // The exchange, its lines and the directory's sync, whole: an interrupt
  // meanwhile ends the run once they are told, saying which packet is there.
  const interrupts_held held;
  std::string old_left;
  switch (out.put_in_place(name_.c_str(), file_, why)) {
    case place_result::placed:
      break;
    case place_result::placed_by_rename:
      // A packet another writer puts in place at that moment is lost:
      // the user is told the weaker step was taken.
      say("%s was put in place by a rename: this file system cannot swap "
          "two names in one step.\n",
          path_.c_str());
      break;
    case place_result::placed_old_left:
      old_left = why;
      break;
    case place_result::replaced_meanwhile:
      status = first_failure(status, tell(failure::busy, path_, why));
      return discard();
    case place_result::failed:
      status = first_failure(status, tell(failure::index_replace, path_, why));
      return discard();
  }
  std::vector<const slot_plan*> of_slot(kSlots);
  for (const slot_plan& s : plan.slots) {
    of_slot[s.file->slot] = &s;
  }
  for (const ndx_slot slot : order) {
    if (of_slot[slot] != nullptr &&
        of_slot[slot]->action != slot_action::right) {
      announce_written(*of_slot[slot]);
    }
  }
  for (const index_file* f : plan.removed) {
    announce_removal(f->name);
  }
  if (names > 1) {
    say("%s has other names (hard links): they keep the old packet.\n",
        path_.c_str());
  }
  if (!old_left.empty()) {
    status = first_failure(status, tell(failure::index_remove, temp, old_left));
  }
  if (!directory_made_durable(why)) {
    status =
        first_failure(status, tell(failure::not_durable_directory, ".", why));
  }
  tell_on_interrupt(interrupted_new_packet_line(path_), reason_prefix(path_));
  return commit_end::done;
}

}  // namespace

bool can_open_packets() { return true; }

void zip_packet::hint_no_packet() const {
  const path_parts parts = split_path(path_, dos_paths());
  const auto is = [&](std::string_view name) {
    return same_name_any_case(parts.name, name);
  };
  if (!is("MESSAGES.DAT") && !is("CONTROL.DAT") && !is("TOREADER.EXT") &&
      !index_slot_of(parts.name)) {
    return;
  }
  const std::string directory = parts.directory.empty() ? "." : parts.directory;
  say("%s is a file of the packet unpacked there: try vorndal %s%s\n",
      parts.name.c_str(), options_.c_str(), directory.c_str());
}

std::unique_ptr<packet> packet_zip(const std::string& path,
                                   const std::string& name,
                                   const std::string& options) {
  return std::make_unique<zip_packet>(path, name, options);
}

}  // namespace vorndal
