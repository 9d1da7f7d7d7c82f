// Where the scan reads a packet's file from: a file on disk, or an entry of
// the packet's zip, read the same way.
#ifndef VORNDAL_SOURCE_H
#define VORNDAL_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

namespace vorndal {

class source {
 public:
  virtual ~source() = default;
  // Reads up to size bytes into to; fewer only at the end or when a read
  // fails. Returns how many.
  virtual std::size_t read(std::uint8_t* to, std::size_t size) = 0;
  // True once a read has failed.
  virtual bool failed() const = 0;
  // Why the first read that failed did.
  virtual const std::string& reason() const = 0;
  // Ends the reading; false, with the reason, if that fails (a file's
  // close). Called once, after the last read.
  virtual bool close() { return true; }
  // How many bytes there are to read, where that is known; else 0.
  virtual std::uint64_t size() const { return 0; }
};

// A file opened with the C library, closed when the source goes if close()
// was not called.
class file_source final : public source {
 public:
  explicit file_source(std::FILE* f) : f_(f) {}
  // Reads through a buffer of buffer bytes of its own.
  file_source(std::FILE* f, std::size_t buffer);
  ~file_source() override {
    if (f_ != nullptr) {
      std::fclose(f_);
    }
  }
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;

  std::size_t read(std::uint8_t* to, std::size_t size) override;
  bool failed() const override { return std::ferror(f_) != 0; }
  const std::string& reason() const override { return why_; }
  bool close() override;
  std::uint64_t size() const override;

 private:
  std::FILE* f_;
  std::vector<char> buffer_;
  std::string why_;
};

}  // namespace vorndal

#endif  // VORNDAL_SOURCE_H
