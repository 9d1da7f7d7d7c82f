// A build without zlib: packets must be unpacked first.
#include "packet_zip.h"

namespace vorndal {

bool can_open_packets() { return false; }

std::unique_ptr<packet> packet_zip(const std::string& /*path*/,
                                   const std::string& /*name*/,
                                   const std::string& /*options*/) {
  return nullptr;
}

}  // namespace vorndal
