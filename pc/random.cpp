/*
 * Fills a buffer from the kernel's getrandom, looping because a call may return fewer bytes than
 * asked or be interrupted by a signal.
 */
#include "pc/random.h"

#include <sys/random.h>

#include <cerrno>

namespace pc {

bool host_random(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        length -= std::size_t(got);
    }
    return true;
}

}  // namespace pc
