#pragma once
// DOS (INT 21h) as the system's code calls it: the service handler on vector
// 21h and the run-time library's thin wrappers around it.
//
// Drive C: is a host directory. DOS paths (backslashes, drive letters, any
// case) map to host paths by case-insensitive lookup; host names that do not
// fit 8.3 get stable short aliases (NAME~1.EXT). A path that would leave the
// mounted drive is refused with a DOS error, never followed.
#include <cstdint>

#include "cpu.h"

namespace pc {

// INT 21h AH=35h / AH=25h.
far_address getvect(uint8_t number);
void setvect(uint8_t number, far_address address);

}  // namespace pc
