// The piece that holds a whole index in memory, for every kind of run.
#ifndef VORNDAL_MEMORY_INDEX_H
#define VORNDAL_MEMORY_INDEX_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "format.h"
#include "ndx_names.h"
#include "packet_personal.h"
#include "scan.h"

namespace vorndal {

// An index file's bytes, in pieces that follow one another.
using file_pieces = std::span<const std::span<const std::uint8_t>>;

// A whole index built in memory, where nobody sees it being built: each
// message costs the 5 bytes of its record (a personal one 5 more) and
// nothing else, whatever the number of conferences. The records are kept in
// scan order, as the block number's 3 low bytes (less 2) and the
// conference's 2, in chunks of fixed size; at the end each chunk is sorted
// by conference, which keeps the scan order within a conference, and turned
// into index records in place, so that a file's records are one run in each
// chunk, written from there.
class memory_index final : public record_sink {
 public:
  int take(std::uint32_t b, std::uint16_t conf, bool to_user, bool to_all,
           std::string_view to) override;
  // Before the scan: only letters in the conferences shown go to the
  // personal index. A reader matches each personal record to a conference
  // its control file lists, and one crashes on a record it cannot; the
  // letters left out are counted.
  void show_letters_of(const conference_set* shown) { shown_ = shown; }
  std::uint64_t letters_left_out() const { return left_out_; }

  // The packet's own PERSONAL.NDX, before the scan: the rebuilt personal
  // index keeps the letters of a trusted one, with their messages'
  // conference bytes, in block order among the others.
  packet_personal& packet_letters() { return packet_personal_; }
  const packet_personal& packet_letters() const { return packet_personal_; }

  // Calls visit(slot, pieces) for each slot with records, in slot order, the
  // personal index last; pieces are the file's bytes. Once only: the records
  // are turned into the file's bytes as they are visited.
  void visit_files(const std::function<void(ndx_slot, file_pieces)>& visit);

  // The slots with records, in the order their first records came: the
  // order a plain run makes their files in.
  const std::vector<ndx_slot>& slots_met() const { return met_order_; }

  // 65,536 records of 5 bytes a chunk.
  static constexpr std::size_t kChunkRecords = std::size_t{1} << 16;

 private:
  // Entries of 5 bytes in chunks of kChunkRecords, allocated as they fill.
  class store {
   public:
    using chunk_bytes = std::array<std::uint8_t, kChunkRecords * kRecordSize>;
    void push(std::uint32_t b, std::uint16_t conf);
    std::uint64_t size() const { return size_; }
    std::size_t chunks() const { return chunks_.size(); }
    std::uint8_t* chunk(std::size_t k) { return chunks_[k]->data(); }
    std::size_t chunk_size(std::size_t k) const;

   private:
    std::vector<std::unique_ptr<chunk_bytes>> chunks_;
    std::uint64_t size_ = 0;
  };

  // The personal index's bytes, the packet's trusted letters merged in;
  // false if it has none.
  bool personal_pieces(std::vector<std::span<const std::uint8_t>>& pieces);
  packet_personal packet_personal_;
  std::vector<std::uint8_t> merged_personal_;

  const conference_set* shown_ = nullptr;
  std::uint64_t left_out_ = 0;
  std::vector<ndx_slot> met_order_;
  std::vector<bool> met_ = std::vector<bool>(kSlots);
  store conferences_;
  store personal_;
};

// The index record of an entry the memory index holds, in place.
void entry_to_record(std::uint8_t* entry);

}  // namespace vorndal

#endif  // VORNDAL_MEMORY_INDEX_H
