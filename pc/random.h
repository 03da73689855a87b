#pragma once
// The host's source of unpredictable bytes, for secrets the system's code
// hands out (a login ticket): not the run-time library's rand, whose
// sequence anyone who knows the seed can replay.
#include <cstddef>

namespace pc {

// Fills `buffer` with `length` bytes from the host's random source; false
// when the source fails (the buffer is then not to be used).
bool host_random(void* buffer, std::size_t length);

}  // namespace pc
