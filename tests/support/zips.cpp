#include "zips.h"

#include <zip.h>

namespace e2e {

bool write_zip(const std::filesystem::path& path,
               const std::vector<zip_entry>& entries,
               const std::string& comment) {
  int error = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) {
    return false;
  }
  bool ok = true;
  for (const zip_entry& e : entries) {
    zip_source_t* s =
        zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t i =
        s == nullptr ? -1 : zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_RAW);
    if (i < 0) {
      zip_source_free(s);
      ok = false;
      break;
    }
    const auto k = static_cast<zip_uint64_t>(i);
    ok = zip_set_file_compression(
             z, k, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0 &&
         zip_file_set_mtime(z, k, 1766400000, 0) == 0 &&
         (!e.encrypted ||
          zip_file_set_encryption(z, k, ZIP_EM_TRAD_PKWARE, "secret") == 0);
    if (!ok) {
      break;
    }
  }
  // libzip will not write a comment it takes for CP437: that one is put in
  // the end record by hand, after.
  const bool by_hand =
      ok && !comment.empty() &&
      zip_set_archive_comment(z, comment.data(),
                              static_cast<zip_uint16_t>(comment.size())) != 0;
  if (!ok) {
    zip_discard(z);
    return false;
  }
  if (zip_close(z) != 0) {
    return false;
  }
  if (!by_hand) {
    return true;
  }
  bytes file = read_file(path);
  if (file.size() < 22 || file[file.size() - 22] != 'P' ||
      file[file.size() - 21] != 'K') {
    return false;
  }
  file[file.size() - 2] = static_cast<std::uint8_t>(comment.size() & 0xFF);
  file[file.size() - 1] = static_cast<std::uint8_t>(comment.size() >> 8);
  file.insert(file.end(), comment.begin(), comment.end());
  write_file(path, file);
  return true;
}

namespace {

template <class Visit>
void each_entry(const std::filesystem::path& path, Visit visit) {
  int error = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) {
    return;
  }
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    visit(z, static_cast<zip_uint64_t>(i));
  }
  zip_discard(z);
}

}  // namespace

std::map<std::string, bytes> zip_contents(const std::filesystem::path& path) {
  std::map<std::string, bytes> contents;
  each_entry(path, [&](zip_t* z, zip_uint64_t i) {
    zip_stat_t st;
    zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st);
    bytes data(static_cast<std::size_t>(st.size));
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (f != nullptr) {
      const zip_int64_t got = zip_fread(f, data.data(), data.size());
      data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      zip_fclose(f);
    }
    contents[zip_get_name(z, i, ZIP_FL_ENC_RAW)] = data;
  });
  return contents;
}

std::vector<std::string> zip_names(const std::filesystem::path& path) {
  std::vector<std::string> names;
  each_entry(path, [&](zip_t* z, zip_uint64_t i) {
    names.emplace_back(zip_get_name(z, i, ZIP_FL_ENC_RAW));
  });
  return names;
}

std::string zip_comment(const std::filesystem::path& path) {
  int error = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) {
    return "";
  }
  int size = 0;
  const char* c = zip_get_archive_comment(z, &size, ZIP_FL_ENC_RAW);
  std::string comment =
      c == nullptr ? "" : std::string(c, static_cast<std::size_t>(size));
  zip_discard(z);
  return comment;
}

bool can_encrypt() {
  return zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1) != 0;
}

}  // namespace e2e
