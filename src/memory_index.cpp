#include "memory_index.h"

#include <algorithm>
#include <cstring>

#include "ndx_names.h"
#include "status.h"

namespace vorndal {
namespace {

// An entry: block number less 2 (3 bytes, little-endian; blocks run from 2
// to 2^24), then the conference (2 bytes, little-endian).
constexpr std::size_t kEntry = kRecordSize;

std::uint16_t conf_of(const std::uint8_t* e) {
  return static_cast<std::uint16_t>(e[3] | (e[4] << 8));
}

std::uint32_t block_of(const std::uint8_t* e) {
  return (std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 |
          std::uint32_t{e[2]} << 16) +
         2;
}

// Sorts n entries by conference, keeping their order within one: two
// counting passes, by the low byte and then by the high one, through a
// buffer of one chunk.
void sort_by_conference(std::uint8_t* entries, std::size_t n,
                        std::uint8_t* buffer) {
  std::uint8_t* from = entries;
  std::uint8_t* to = buffer;
  for (const std::size_t byte : {std::size_t{3}, std::size_t{4}}) {
    std::array<std::size_t, 257> at{};
    for (std::size_t i = 0; i < n; ++i) {
      ++at[from[i * kEntry + byte] + std::size_t{1}];
    }
    for (std::size_t v = 1; v < at.size(); ++v) {
      at[v] += at[v - 1];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = from + i * kEntry;
      std::memcpy(to + at[e[byte]]++ * kEntry, e, kEntry);
    }
    std::swap(from, to);
  }
  // Two passes: the entries are back where they started.
}

}  // namespace

void entry_to_record(std::uint8_t* entry) {
  const ndx_record r = make_record(block_of(entry), conf_of(entry));
  std::memcpy(entry, r.data(), r.size());
}

void memory_index::store::push(std::uint32_t b, std::uint16_t conf) {
  const auto at = static_cast<std::size_t>(size_ % kChunkRecords);
  if (at == 0) {
    // Not zeroed: every byte is written before it is read, and the memory
    // is taken only as the records come.
    chunks_.push_back(std::make_unique_for_overwrite<chunk_bytes>());
  }
  std::uint8_t* e = chunks_.back()->data() + at * kEntry;
  const std::uint32_t n = b - 2;
  e[0] = static_cast<std::uint8_t>(n & 0xFF);
  e[1] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
  e[2] = static_cast<std::uint8_t>((n >> 16) & 0xFF);
  e[3] = static_cast<std::uint8_t>(conf & 0xFF);
  e[4] = static_cast<std::uint8_t>(conf >> 8);
  ++size_;
}

std::size_t memory_index::store::chunk_size(std::size_t k) const {
  return k + 1 < chunks_.size()
             ? kChunkRecords
             : static_cast<std::size_t>(size_ - k * kChunkRecords);
}

int memory_index::take(std::uint32_t b, std::uint16_t conf, bool to_user,
                       bool to_all, std::string_view to) {
  if (packet_personal_.present()) {
    packet_personal_.saw(b, conf, to_user, to_all, to);
  }
  if (to_user && shown_ != nullptr && !shown_->test(conf)) {
    to_user = false;
    ++left_out_;
  }
  if (!met_[conf]) {
    met_[conf] = true;
    met_order_.push_back(conf);
  }
  conferences_.push(b, conf);
  if (to_user) {
    if (!met_[kPersonalSlot]) {
      met_[kPersonalSlot] = true;
      met_order_.push_back(kPersonalSlot);
    }
    personal_.push(b, conf);
  }
  return kOk;
}

void memory_index::visit_files(
    const std::function<void(ndx_slot, file_pieces)>& visit) {
  const std::size_t chunks = conferences_.chunks();
  if (chunks > 0) {
    const auto buffer = std::make_unique_for_overwrite<store::chunk_bytes>();
    for (std::size_t k = 0; k < chunks; ++k) {
      sort_by_conference(conferences_.chunk(k), conferences_.chunk_size(k),
                         buffer->data());
    }
  }
  // Each chunk's next entry; a conference's records are the runs at the
  // cursors, chunk after chunk, which is scan order. Visiting a chunk per
  // conference costs at most one step per record: there are no more
  // conferences than a chunk holds records.
  std::vector<std::size_t> cursor(chunks);
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(std::max(chunks, personal_.chunks()));
  for (ndx_slot slot = 0; slot < kPersonalSlot; ++slot) {
    if (!met_[slot]) {
      continue;
    }
    pieces.clear();
    for (std::size_t k = 0; k < chunks; ++k) {
      std::uint8_t* base = conferences_.chunk(k);
      const std::size_t n = conferences_.chunk_size(k);
      const std::size_t first = cursor[k];
      std::size_t& i = cursor[k];
      while (i < n && conf_of(base + i * kEntry) == slot) {
        entry_to_record(base + i * kEntry);
        ++i;
      }
      if (i > first) {
        pieces.emplace_back(base + first * kEntry, (i - first) * kEntry);
      }
    }
    visit(slot, pieces);
  }
  pieces.clear();
  if (personal_pieces(pieces)) {
    visit(kPersonalSlot, pieces);
  }
}

bool memory_index::personal_pieces(
    std::vector<std::span<const std::uint8_t>>& pieces) {
  // The packet's own letters that the names do not find, in block order,
  // but those in conferences not shown.
  std::vector<packet_personal::letter> extra = packet_personal_.extra();
  if (shown_ != nullptr) {
    const auto before = extra.size();
    std::erase_if(extra, [&](const packet_personal::letter& l) {
      return !shown_->test(l.conf);
    });
    left_out_ += before - extra.size();
  }
  if (personal_.size() == 0 && extra.empty()) {
    return false;
  }
  if (extra.empty()) {
    for (std::size_t k = 0; k < personal_.chunks(); ++k) {
      std::uint8_t* base = personal_.chunk(k);
      const std::size_t n = personal_.chunk_size(k);
      for (std::size_t i = 0; i < n; ++i) {
        entry_to_record(base + i * kEntry);
      }
      pieces.emplace_back(base, n * kEntry);
    }
    return true;
  }
  merged_personal_.reserve(
      (static_cast<std::size_t>(personal_.size()) + extra.size()) *
      kRecordSize);
  std::size_t e = 0;
  const auto put = [&](std::uint32_t b, std::uint16_t conf) {
    const ndx_record r = make_record(b, conf);
    merged_personal_.insert(merged_personal_.end(), r.begin(), r.end());
  };
  for (std::size_t k = 0; k < personal_.chunks(); ++k) {
    const std::uint8_t* base = personal_.chunk(k);
    for (std::size_t i = 0; i < personal_.chunk_size(k); ++i) {
      const std::uint8_t* entry = base + i * kEntry;
      for (; e < extra.size() && extra[e].b < block_of(entry); ++e) {
        put(extra[e].b, extra[e].conf);
      }
      put(block_of(entry), conf_of(entry));
    }
  }
  for (; e < extra.size(); ++e) {
    put(extra[e].b, extra[e].conf);
  }
  pieces.emplace_back(merged_personal_.data(), merged_personal_.size());
  return true;
}

}  // namespace vorndal
