// Where the scan reads a packet's file from: a file on disk, or an entry of
// the packet's zip, read the same way.
#ifndef VORNDAL_SOURCE_H
#define VORNDAL_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vorndal {

class source {
 public:
  virtual ~source() = default;
  // Reads up to size bytes into to; fewer only at the end or when a read
  // fails. Returns how many.
  virtual std::size_t read(std::uint8_t* to, std::size_t size) = 0;
  // True once a read has failed; its reason is kept (failure_reason()).
  virtual bool failed() const = 0;
};

// A file opened with the C library; not closed here.
class file_source final : public source {
 public:
  explicit file_source(std::FILE* f) : f_(f) {}
  std::size_t read(std::uint8_t* to, std::size_t size) override;
  bool failed() const override { return std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
};

}  // namespace vorndal

#endif  // VORNDAL_SOURCE_H
