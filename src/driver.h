// The one way through a run, whatever the packet's kind and the mode: lock
// the packet, open its message file, list it, read its control files, scan
// the messages into the mode's sink, and end as the mode does.
#ifndef VORNDAL_DRIVER_H
#define VORNDAL_DRIVER_H

#include "control.h"
#include "qwk_packet.h"
#include "run_mode.h"

namespace vorndal {

// Indexes the packet's MESSAGES.DAT as mode says. Returns the exit status
// (status.h): the first failure met, or kOk.
int build_ndx(packet& p, run_mode& mode);

// Reads CONTROL.DAT and TOREADER.EXT, if the packet has them, into control.
// A packet without a control file is indexed as before; one whose control
// file cannot be read is indexed without it. Returns kControlUnreadable,
// after its line, if either cannot be read; kOk otherwise.
int read_control(packet& p, control_info& control);

}  // namespace vorndal

#endif  // VORNDAL_DRIVER_H
