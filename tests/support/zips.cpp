#include "zips.h"

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace e2e {

bool write_zip(const std::filesystem::path& path,
               const std::vector<zip_entry>& entries,
               const std::string& comment) {
  int error = 0;
  zip_t* z = zip_open(utf8_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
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
  zip_t* z = zip_open(utf8_text(path).c_str(), ZIP_RDONLY, &error);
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
  zip_t* z = zip_open(utf8_text(path).c_str(), ZIP_RDONLY, &error);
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

namespace {

unsigned word(const bytes& b, std::size_t at) {
  return b.at(at) | (unsigned{b.at(at + 1)} << 8);
}

std::size_t dword(const bytes& b, std::size_t at) {
  return word(b, at) | (std::size_t{word(b, at + 2)} << 16);
}

void put_word(bytes& b, std::size_t at, unsigned value) {
  b.at(at) = static_cast<std::uint8_t>(value & 0xFF);
  b.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<raw_entry> raw_entries(const bytes& zip) {
  std::vector<raw_entry> entries;
  if (zip.size() < 22) {
    return entries;
  }
  const std::size_t end = zip.size() - 22;
  std::size_t at = dword(zip, end + 16);
  for (unsigned n = word(zip, end + 10); n > 0; --n) {
    raw_entry e;
    e.central_at = at;
    e.flags = static_cast<std::uint16_t>(word(zip, at + 8));
    e.method = static_cast<std::uint16_t>(word(zip, at + 10));
    e.time = static_cast<std::uint16_t>(word(zip, at + 12));
    e.date = static_cast<std::uint16_t>(word(zip, at + 14));
    const std::size_t stored = dword(zip, at + 20);
    const std::size_t name_size = word(zip, at + 28);
    e.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                  zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_size));
    e.local_at = dword(zip, at + 42);
    const std::size_t data =
        e.local_at + 30 + word(zip, e.local_at + 26) + word(zip, e.local_at + 28);
    e.data.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                  zip.begin() + static_cast<std::ptrdiff_t>(data + stored));
    entries.push_back(e);
    at += 46 + name_size + word(zip, at + 30) + word(zip, at + 32);
  }
  return entries;
}

void PrintTo(const raw_entry& e, std::ostream* os) {
  *os << e.name << " flags " << e.flags << " method " << e.method << " time "
      << e.time << " date " << e.date << " " << e.data.size() << " bytes";
}

void set_raw_entry(bytes& zip, const raw_entry& e) {
  for (const auto& [header, fields] :
       {std::pair{e.central_at, std::size_t{8}}, std::pair{e.local_at, std::size_t{6}}}) {
    put_word(zip, header + fields, e.flags);
    put_word(zip, header + fields + 2, e.method);
    put_word(zip, header + fields + 4, e.time);
    put_word(zip, header + fields + 6, e.date);
    const std::size_t name = header + (header == e.central_at ? 46 : 30);
    std::copy(e.name.begin(), e.name.end(),
              zip.begin() + static_cast<std::ptrdiff_t>(name));
  }
}

bytes streamed(const bytes& zip) {
  bytes out;
  bytes directory;
  const std::vector<raw_entry> entries = raw_entries(zip);
  for (const raw_entry& e : entries) {
    const std::size_t name_size = word(zip, e.central_at + 28);
    const std::size_t header_size = 30 + word(zip, e.local_at + 26) +
                                    word(zip, e.local_at + 28);
    const std::size_t at = out.size();
    out.insert(out.end(),
               zip.begin() + static_cast<std::ptrdiff_t>(e.local_at),
               zip.begin() + static_cast<std::ptrdiff_t>(e.local_at +
                                                         header_size));
    put_word(out, at + 6, e.flags | 8U);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + 14),
              out.begin() + static_cast<std::ptrdiff_t>(at + 26), 0);
    out.insert(out.end(), e.data.begin(), e.data.end());
    const bytes signature = {'P', 'K', 7, 8};
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(),
               zip.begin() + static_cast<std::ptrdiff_t>(e.central_at + 16),
               zip.begin() + static_cast<std::ptrdiff_t>(e.central_at + 28));
    const std::size_t central_size = 46 + name_size +
                                     word(zip, e.central_at + 30) +
                                     word(zip, e.central_at + 32);
    const std::size_t c = directory.size();
    directory.insert(
        directory.end(),
        zip.begin() + static_cast<std::ptrdiff_t>(e.central_at),
        zip.begin() + static_cast<std::ptrdiff_t>(e.central_at + central_size));
    put_word(directory, c + 8, e.flags | 8U);
    put_word(directory, c + 42, static_cast<unsigned>(at & 0xFFFF));
    put_word(directory, c + 44, static_cast<unsigned>(at >> 16));
  }
  const std::size_t directory_at = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  bytes end(zip.end() - 22, zip.end());
  put_word(end, 16, static_cast<unsigned>(directory_at & 0xFFFF));
  put_word(end, 18, static_cast<unsigned>(directory_at >> 16));
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

std::optional<bool> unzip_accepts(const std::filesystem::path& path) {
  if (on_windows() ||
      std::system("unzip -v >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
    return std::nullopt;
  }
  const std::string command =
      "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c)
}

bool can_encrypt() {
  return zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1) != 0;
}

}  // namespace e2e
