// A packet unpacked in a directory: the current one, entered before the
// run. Its files are found in any case, as unpackers leave them, by one
// listing of the directory made before anything is written.
#ifndef VORNDAL_PACKET_DIR_H
#define VORNDAL_PACKET_DIR_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dir_listing.h"
#include "ndx_names.h"
#include "qwk_packet.h"

namespace vorndal {

class directory_packet final : public packet {
 public:
  // options: the command's options as the user gave them ("--check "), for
  // the hint of what to try.
  explicit directory_packet(std::string shown, std::string options = "")
      : shown_(std::move(shown)), options_(std::move(options)) {}

  // What the directory held, for the plain run's names of a directory that
  // cannot be listed.
  dir_listing& directory() { return listing_; }

  const std::string& shown() const override { return shown_; }
  lock_result lock(bool exclusive, std::string& why) override {
    return lock_directory(exclusive, lock_, why);
  }
  opened_file open_file(packet_file which) override;
  void hint_no_message_file() override;
  int list() override { return listing_.read_once(); }
  const packet_listing& listing() const override { return listing_.names(); }
  bool final_is_directory(ndx_slot slot) const override {
    return listing_.final_is_directory(slot);
  }
  std::unique_ptr<source> open_index(const index_file& f,
                                     std::string& why) override;
  // With the directory unlisted, each slot's name is tested in its
  // spellings first; a slot whose test fails is blocked by it.
  index_plan plan(std::span<const rebuilt_file> rebuild) override;
  void remove_leftovers() override;
  commit_end commit(const index_plan& plan, std::span<const ndx_slot> order,
                    int& status) override;

 private:
  opened_file open_message_file();
  std::string shown_;
  std::string options_;
  held_lock lock_;
  dir_listing listing_;
};

}  // namespace vorndal

#endif  // VORNDAL_PACKET_DIR_H
