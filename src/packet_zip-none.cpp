// A build without libzip: packets must be unpacked first.
#include "packet_zip.h"

namespace vorndal {

bool can_open_packets() { return false; }

int build_packet(const std::string& /*path*/, run_mode /*mode*/) {
  return kUsage;
}

}  // namespace vorndal
