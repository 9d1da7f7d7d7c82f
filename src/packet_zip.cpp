// A packet zip, read and rewritten by this tool itself. Nothing is ever
// extracted to disk: the scan reads MESSAGES.DAT from its entry, inflated
// with zlib as it is read, and the new packet is the old one's entries
// copied byte for byte (local record and central header, only their
// offsets changed), with the index entries a rebuild makes in place of the
// old ones. The packet is read by the descriptor it was locked as, and the
// new one is written, owned and synced by its own.
#include "packet_zip.h"

#include <cstdint>
#include <memory>
#include <random>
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
#include "ndx_names.h"
#include "plan.h"
#include "qwk_packet.h"
#include "source.h"
#include "status.h"
#include "zip_reader.h"
#include "zip_writer.h"

namespace vorndal {
namespace {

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
  bool is_no_packet() const override { return zip_.no_zip(); }
  void hint_no_packet() const override;
  const packet_listing& listing() const override { return zip_.names(); }
  std::unique_ptr<source> open_index(const index_file& f,
                                     std::string& why) override;
  void remove_leftovers() override;
  void tell_leftovers() const override;
  commit_end commit(const index_plan& plan, std::span<const ndx_slot> order,
                    int& status) override;

 private:
  bool create_new_packet(new_file& out, std::string& temp,
                         std::string& why) const;
  std::string path_;     // as the user named it
  std::string name_;     // in the current directory
  std::string options_;  // the command's, for a hint
  held_lock directory_lock_;
  held_lock lock_;
  zip_reader zip_;  // its file the packet, as it was locked
};

opened_file zip_packet::open_file(packet_file which) {
  opened_file o;
  if (which == packet_file::messages && !zip_.read(name_, o.why)) {
    o.name = path_;
    return o;
  }
  if (zip_.names().name_of(which).empty()) {
    o.absent = true;
    o.name = which == packet_file::messages  ? "MESSAGES.DAT"
             : which == packet_file::control ? "CONTROL.DAT"
                                             : "TOREADER.EXT";
    o.why = "not in " + path_;
    return o;
  }
  const std::size_t entry = zip_.names().entry_of(which);
  o.name = zip_.items()[entry].c.name;
  o.in = zip_.open_item(entry, o.why);
  return o;
}

std::unique_ptr<source> zip_packet::open_index(const index_file& f,
                                               std::string& why) {
  return zip_.open_item(f.entry, why);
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
  if (!zip_.file().open(name_.c_str(), why)) {
    return lock_result::failed;
  }
  const lock_result file =
      lock_file(zip_.file(), name_.c_str(), exclusive, lock_, why);
  if (file == lock_result::held && !zip_.file().is_named(name_.c_str())) {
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

// Makes the new packet's file under temp, its usual name, or, where that
// name is taken by what this run may not remove (another user's file in a
// shared directory, a directory), under a name of its own for this run,
// the usual one with a random number before ".tmp"; temp is then that name.
// An interrupt from now removes it. False, with why, if it cannot be made.
bool zip_packet::create_new_packet(new_file& out, std::string& temp,
                                   std::string& why) const {
  const std::string usual = temp;
  remove_on_interrupt(temp, interrupted_line(path_), reason_prefix(path_));
  if (out.create(temp.c_str(), why)) {
    return true;
  }
  std::string unused;
  if (probe_entry(usual.c_str(), unused) != probe_result::present) {
    return false;
  }
  std::random_device random;
  for (int tries = 0; tries < 4; ++tries) {
    std::string hex(8, '0');
    const std::uint32_t n = random();
    for (std::size_t i = 0; i < 8; ++i) {
      hex[7 - i] = "0123456789abcdef"[(n >> (4 * i)) & 0xF];
    }
    temp = usual.substr(0, usual.size() - 4) + "-" + hex + ".tmp";
    remove_on_interrupt(temp, interrupted_line(path_), reason_prefix(path_));
    if (out.create(temp.c_str(), why)) {
      return true;
    }
  }
  return false;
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
  std::string temp = temporary_for(name_);
  new_file out;
  if (!create_new_packet(out, temp, why)) {
    forget_interrupt();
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
  if (!write_new_zip(out, zip_, plan, path_, why)) {
    status = first_failure(status, tell(failure::index_write, path_, why));
    return discard();
  }
  // The packet's owner, group, attributes and permissions, or the packet
  // stays as it is: a rebuild must not take it from its owner.
  if (!out.take_owner_of(zip_.file(), why)) {
    status = first_failure(status, tell(failure::index_replace, path_, why));
    return discard();
  }
  // Its data on disk before its name moves.
  if (!out.sync(why)) {
    status =
        first_failure(status, tell(failure::not_durable_packet, path_, why));
    return discard();
  }
  const std::uint64_t names = zip_.file().names();
  // The exchange, its lines and the directory's sync, whole: an interrupt
  // meanwhile ends the run once they are told, saying which packet is there.
  const interrupts_held held;
  std::string old_left;
  switch (out.put_in_place(name_.c_str(), zip_.file(), why)) {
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
