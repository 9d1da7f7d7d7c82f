// Reading a packet zip, through the descriptor it was locked as: a read
// per window of its small records, an entry's data inflated with zlib as
// the scan takes it, its size and CRC checked at its end.
#include "zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format.h"
#include "ndx_names.h"
#include "source.h"

namespace vorndal {
namespace {

constexpr std::size_t kChunk = std::size_t{256} * 1024;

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

// The folder of the zip the packet is in: none ("") where a MESSAGES.DAT is
// at the top, as packers write it; else the one folder that holds one, as a
// packer that keeps paths leaves it ("spool/olr/node01/"), and readers
// that unpack without the folders read. Nothing, with why, if two do.
std::optional<std::string> packet_folder(const std::vector<zip_item>& items,
                                         std::string& why) {
  std::optional<std::string> found;
  std::string two;  // the folders, where there are two
  for (const zip_item& e : items) {
    const std::string name = e.name();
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

// Checks entry c against its local header and data descriptor, read
// through local, and fills e with where its record is. False, with why, if
// they disagree, or it is encrypted.
bool check_item(window_reader& local, const zip_end& end_,
                const central_header& c, zip_item& e, std::string& why) {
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

// A data descriptor whose CRC is not the directory's is taken only for an
// entry the run reads (the packet's files, each slot's own index file),
// whose data is then checked against the directory's CRC; for one only
// copied, the directory and the entry disagree.
bool descriptors_agree(const std::vector<zip_item>& items,
                       const packet_listing& names, std::string& why) {
  std::vector<bool> read(items.size());
  for (const index_file& f : names.index_files()) {
    read[f.entry] = names.is_own(f);
  }
  for (const packet_file f :
       {packet_file::messages, packet_file::control, packet_file::toreader}) {
    if (!names.name_of(f).empty()) {
      read[names.entry_of(f)] = true;
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].descriptor_crc_differs && !read[i]) {
      why =
          "the zip's directory and its entry " + items[i].c.name + " disagree";
      return false;
    }
  }
  return true;
}

}  // namespace

bool zip_reader::read(const std::string& name, std::string& why) {
  if (!file_.is_open() && !file_.open(name.c_str(), why)) {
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

std::string zip_item::name() const {
  std::string name = c.name;
  if (dos_folders) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  return name;
}

// Lists the directory's entries, each checked against its local header and
// data descriptor, and finds the files this tool reads among them.
bool zip_reader::read_entries(std::string& why) {
  // Each header is read into its entry, and room for the entries asked for
  // once: a packet may hold 65,536 index files. No header is shorter than
  // its fixed part, which bounds what the end record may claim; without
  // zip64 its count is modulo 2^16.
  const std::uint64_t most = directory_.size() / kCentralHeaderSize;
  items_.reserve(static_cast<std::size_t>(end_.end64.empty() && most > 0xFFFF
                                              ? most
                                              : std::min(end_.entries, most)));
  for (std::size_t at = 0; at < directory_.size();) {
    std::optional<central_header> c = read_central_header(directory_, at, why);
    if (!c) {
      return false;
    }
    at += c->size;
    zip_item e;
    e.c = std::move(*c);
    const unsigned host = e.c.made_by >> 8;
    e.dos_folders = host == 0 || host == 11 || host == 14;  // FAT, NTFS, VFAT
    items_.push_back(std::move(e));
  }
  // A writer that knows no zip64 counts past 65,535 entries modulo 2^16.
  const std::uint64_t counted =
      end_.end64.empty() ? items_.size() & 0xFFFF : items_.size();
  if (counted != (end_.end64.empty() ? end_.entries & 0xFFFF : end_.entries)) {
    why =
        "its central directory does not hold the entries its end record "
        "counts";
    return false;
  }
  window_reader local(file_);
  for (zip_item& e : items_) {
    if (!check_item(local, end_, e.c, e, why)) {
      return false;
    }
  }
  const std::optional<std::string> folder = packet_folder(items_, why);
  if (!folder) {
    return false;
  }
  folder_ = *folder;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const std::string name = items_[i].name();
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
  for (std::size_t k = 0; k < index.size(); ++k) {
    index_at_[index[k].entry] = k;
  }
  return descriptors_agree(items_, names_, why);
}

std::unique_ptr<source> zip_reader::open_item(std::size_t i,
                                              std::string& why) const {
  auto in = std::make_unique<entry_source>(file_, items_[i]);
  if (!in->start(why)) {
    return nullptr;
  }
  return in;
}

const index_file* zip_reader::index_entry(std::size_t i) const {
  return i < index_at_.size() && index_at_[i]
             ? &names_.index_files()[*index_at_[i]]
             : nullptr;
}

}  // namespace vorndal
