// vorndal rebuilds the conference index files (000.NDX and up) of an unpacked
// QWK packet from its message file, MESSAGES.DAT, in the current directory.
#ifndef VORNDAL_VORNDAL_H
#define VORNDAL_VORNDAL_H

#include <array>
#include <cstdint>
#include <cstdio>

#include "dir_listing.h"
#include "format.h"
#include "status.h"

namespace vorndal {

// What one run knows of its index files and its directory. A conference's
// file is looked up, and announced if new, only the first time the conference
// comes up; after that its name is known.
class ndx_files {
 public:
  // Sets fn to the name to append to and returns true if conf has come up.
  bool known(std::uint16_t conf, ndx_name& fn) const;
  // Records how the name found or created for conf is spelled.
  void remember(std::uint16_t conf, ndx_spelling s);

  dir_listing& listing() { return listing_; }

 private:
  // Per conference: 0 until it comes up, then kMet | its spelling.
  static constexpr std::uint8_t kMet = 0x80;
  std::array<std::uint8_t, 65536> spelling_{};
  dir_listing listing_;
};

// Writes the banner, after open_console(). Returns nothing: the banner has no
// failure of its own.
void write_banner();

// Indexes MESSAGES.DAT, appending one record per header to the index files.
// Returns the exit status (status.h): the first failure met, or kOk.
int build_ndx();

// Scans an open message file named name, as build_ndx does after opening it.
// Returns the first failure met, or kOk; does not close fd.
int scan_messages(std::FILE* fd, const char* name, ndx_files& files);

// Appends the record for the header at block b, conference stupid, whose
// digits are c, to that conference's index file. Returns kOk, or
// kListingFailed, kIndexOpenFailed, kIndexWriteFailed or kIndexCloseFailed
// after writing one line that says so; after a failed write the file is as
// long as before.
int write_ndx(std::uint32_t b, const conf_digits& c, std::uint16_t stupid,
              ndx_files& files);

}  // namespace vorndal

#endif  // VORNDAL_VORNDAL_H
