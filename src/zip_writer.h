// Writing a packet's new zip: the old one's entries copied raw, its local
// records byte for byte and central headers with only their offsets
// changed, and each rebuilt index file deflated (or stored) anew in its
// place. It meets the reader (zip_reader.h) at the format's central_header.
#ifndef VORNDAL_ZIP_WRITER_H
#define VORNDAL_ZIP_WRITER_H

#include <string>

#include "file_replacing.h"
#include "plan.h"
#include "zip_reader.h"

namespace vorndal {

// Writes the new packet to out: the bytes before the old one's first entry
// (a self-extractor's stub), then its entries in their order, each slot's
// own index entry replaced in its place by the rebuilt file (copied as it
// is where that holds the same records), the twins and stale index entries
// left out; then the rebuilt files of slots that had none, in slot order;
// then the central directory and the end records, with the old comment.
// shown names the packet on the progress line. False, with why, if that
// fails.
bool write_new_zip(new_file& out, const zip_reader& zip, const index_plan& plan,
                   const std::string& shown, std::string& why);

}  // namespace vorndal

#endif  // VORNDAL_ZIP_WRITER_H
