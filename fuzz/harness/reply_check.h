#pragma once
// Checks every frame the station sent: a reply built from hostile input
// must still be a well-formed frame with sound lengths and checksums.
#include <cstdint>

namespace fuzz {

// Checks one frame as the driver sent it on the present link (Ethernet or
// SLIP); reports a finding (and aborts) at the first fault.
void check_sent_frame(const uint8_t* frame, int length);

}  // namespace fuzz
