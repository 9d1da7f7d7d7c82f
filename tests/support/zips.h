// Packet zips for the tests, made and read back with libzip.
#ifndef VORNDAL_TESTS_ZIPS_H
#define VORNDAL_TESTS_ZIPS_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"

namespace e2e {

struct zip_entry {
  std::string name;
  bytes content;
  bool stored = false;     // else deflated
  bool encrypted = false;  // with the classic PKWARE cipher
};

// Writes a zip of entries, in this order, with comment as the archive's
// comment; false if it cannot.
bool write_zip(const std::filesystem::path& path,
               const std::vector<zip_entry>& entries,
               const std::string& comment = "");

// A zip's entries, name by name, inflated; and their names in order.
std::map<std::string, bytes> zip_contents(const std::filesystem::path& path);
std::vector<std::string> zip_names(const std::filesystem::path& path);

// The archive's comment.
std::string zip_comment(const std::filesystem::path& path);

// True if libzip here can write an encrypted entry.
bool can_encrypt();

}  // namespace e2e

#endif  // VORNDAL_TESTS_ZIPS_H
