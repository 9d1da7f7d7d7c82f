// A QWK packet as its users hold it: one zip file, MYBBS.QWK. Its index
// entries are rebuilt in place, or checked, without unpacking it.
#ifndef VORNDAL_PACKET_ZIP_H
#define VORNDAL_PACKET_ZIP_H

#include <memory>
#include <string>

#include "qwk_packet.h"

namespace vorndal {

// True if this build can open packet zips (it was built with zlib).
bool can_open_packets();

// The packet zip name in the current directory, a regular file, shown as
// path. A rebuild writes the new zip beside the packet and puts it in place
// only once it is whole and on disk: on any failure the packet is as it
// was. nullptr in a build that cannot open packets.
// options: the command's options as the user gave them ("--check "), for
// the hint of what to try.
std::unique_ptr<packet> packet_zip(const std::string& path,
                                   const std::string& name,
                                   const std::string& options = "");

}  // namespace vorndal

#endif  // VORNDAL_PACKET_ZIP_H
