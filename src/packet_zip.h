// A QWK packet as its users hold it: one zip file, MYBBS.QWK. Its index
// entries are rebuilt in place, or checked, without unpacking it.
#ifndef VORNDAL_PACKET_ZIP_H
#define VORNDAL_PACKET_ZIP_H

#include <string>

#include "vorndal.h"

namespace vorndal {

// True if this build can open packet zips (it was built with libzip).
bool can_open_packets();

// Rebuilds the index entries of the packet zip named path, a regular file,
// from its MESSAGES.DAT, or, with run_mode::check, compares them with a
// rebuild's. A rebuild writes the new zip beside the packet and puts it in
// place only once it is whole and on disk: on any failure the packet is as
// it was. Returns the exit status.
int build_packet(const std::string& path, run_mode mode);

}  // namespace vorndal

#endif  // VORNDAL_PACKET_ZIP_H
