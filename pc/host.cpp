#include "pc/host.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pc/fault.h"
#include "pc/device_callbacks.h"

namespace pc {

int active_watches = 0;

namespace {

struct watch {
    int fd;
    fd_callback callback;
    void* context;
};

// Far more than the machine's devices ever need (four COM ports, a NIC, a
// keyboard, a window).
constexpr size_t max_watches = 64;

// Parallel arrays so that the pollfd array can go to ppoll as it is. A watch
// waiting for nothing has fd -1 there, which poll skips: otherwise a hung-up
// pty whose device cannot take more would end every wait at once.
std::vector<pollfd> polled;
std::vector<watch> watches;

int find(int fd) {
    for (size_t i = 0; i < watches.size(); ++i)
        if (watches[i].fd == fd)
            return int(i);
    return -1;
}

void count_active() {
    active_watches = 0;
    for (const pollfd& entry : polled)
        active_watches += entry.events != 0;
}

void set_events(size_t index, short events) {
    polled[index] = {events != 0 ? watches[index].fd : -1, events, 0};
    count_active();
}

}  // namespace

void watch_fd(int fd, short events, fd_callback callback, void* context) {
    if (fd < 0 || callback == nullptr)
        machine_fault("watch_fd(%d): no descriptor or no callback", fd);
    int index = find(fd);
    if (index < 0) {
        if (watches.size() == max_watches)
            machine_fault("watch_fd(%d): more than %zu descriptors watched", fd, max_watches);
        index = int(watches.size());
        watches.push_back({});
        polled.push_back({});
    }
    watches[size_t(index)] = {fd, callback, context};
    set_events(size_t(index), events);
}

void change_fd_events(int fd, short events) {
    const int index = find(fd);
    if (index < 0)
        machine_fault("change_fd_events(%d): the descriptor is not watched", fd);
    set_events(size_t(index), events);
}

void unwatch_fd(int fd) {
    const int index = find(fd);
    if (index < 0)
        return;
    polled.erase(polled.begin() + index);
    watches.erase(watches.begin() + index);
    count_active();
}

bool poll_fds(uint64_t timeout_ns) {
    timespec timeout{};
    timespec* limit = &timeout;
    if (timeout_ns == UINT64_MAX)
        limit = nullptr;
    else {
        timeout.tv_sec = time_t(timeout_ns / 1000000000u);
        timeout.tv_nsec = long(timeout_ns % 1000000000u);
    }
    const int ready = ppoll(polled.data(), polled.size(), limit, nullptr);
    if (ready < 0) {
        if (errno == EINTR)
            return true;
        machine_fault("ppoll failed: %s", std::strerror(errno));
    }
    if (ready == 0)
        return false;
    // Callbacks may add or drop watches, so collect what was ready first and
    // look each descriptor up again before calling its owner.
    struct ready_fd {
        int fd;
        short revents;
    };
    ready_fd found[max_watches];
    int count = 0;
    for (const pollfd& entry : polled)
        if (entry.revents != 0)
            found[count++] = {entry.fd, entry.revents};
    bool ran = false;
    for (int i = 0; i < count; ++i) {
        const int index = find(found[i].fd);
        if (index < 0)
            continue;
        const watch owner = watches[size_t(index)];
        device_callbacks guard;
        owner.callback(owner.context, found[i].fd, found[i].revents);
        ran = true;
    }
    return ran;
}

void host_reset() {
    polled.clear();
    watches.clear();
    active_watches = 0;
}

}  // namespace pc
