// The slirp backend: libslirp's user-mode network. The station sits on
// 10.0.2.0/24 behind libslirp's gateway 10.0.2.2, which also serves DHCP,
// forwards DNS at 10.0.2.3 and, when PC_TFTP names a directory, TFTP.
//
// libslirp runs entirely on the machine's own thread, at interrupt points
// and in halt. Its sockets, however many connections come and go, sit in one
// epoll set that the machine watches as a single descriptor; its timers are
// platform timer events. A service pass polls libslirp with the readiness
// the epoll set reported, asks it which sockets to watch next, brings the
// set in line and arms the next time-out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <unordered_map>

#include "pc/clock.h"
#include "pc/host.h"
#include "pc/nic/nic.h"
#include "pc/nic/backend.h"
#include "pc/settings.h"

namespace pc {

namespace {

constexpr uint64_t ns_per_ms = 1000000;
constexpr int epoll_batch = 64;

in_addr address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

uint32_t epoll_events_from_slirp(int events) {
    uint32_t e = 0;
    if (events & SLIRP_POLL_IN) e |= EPOLLIN;
    if (events & SLIRP_POLL_OUT) e |= EPOLLOUT;
    if (events & SLIRP_POLL_PRI) e |= EPOLLPRI;
    return e;
}

int slirp_events_from_epoll(uint32_t revents) {
    int e = 0;
    if (revents & EPOLLIN) e |= SLIRP_POLL_IN;
    if (revents & EPOLLOUT) e |= SLIRP_POLL_OUT;
    if (revents & EPOLLPRI) e |= SLIRP_POLL_PRI;
    if (revents & EPOLLERR) e |= SLIRP_POLL_ERR;
    if (revents & EPOLLHUP) e |= SLIRP_POLL_HUP;
    return e;
}

class slirp_backend;

// One libslirp timer as a platform timer event.
struct slirp_timer {
    timer_event event;
    slirp_backend* owner = nullptr;
    SlirpTimerCb callback = nullptr;  // timers made through timer_new
    void* callback_context = nullptr;
    SlirpTimerId id{};                // timers made through timer_new_opaque
    bool opaque = false;
};

class slirp_backend final : public nic_backend {
public:
    explicit slirp_backend(const nic_options& options) : options_(options) {
        callbacks_.send_packet = send_packet;
        callbacks_.guest_error = guest_error;
        callbacks_.clock_get_ns = clock_get_ns;
        callbacks_.timer_new = timer_new;
        callbacks_.timer_free = timer_free;
        callbacks_.timer_mod = timer_mod;
        callbacks_.register_poll_fd = [](int, void*) {};
        callbacks_.unregister_poll_fd = [](int, void*) {};
        callbacks_.notify = notify;
        callbacks_.timer_new_opaque = timer_new_opaque;

        SlirpConfig config{};
        config.version = 4;
        config.in_enabled = true;
        config.vnetwork = address("10.0.2.0");
        config.vnetmask = address("255.255.255.0");
        config.vhost = address("10.0.2.2");
        config.vdhcp_start = address("10.0.2.15");
        config.vnameserver = address("10.0.2.3");
        config.in6_enabled = false;  // the station speaks IPv4 only
        config.vhostname = "lumbra";
        // The TFTP server answers at the gateway address. Its name is not
        // also offered by DHCP: libslirp never frees its copy of that name,
        // and the server is the gateway, whose address DHCP gives anyway.
        if (!options_.tftp_root.empty()) config.tftp_path = options_.tftp_root.c_str();
        slirp_ = slirp_new(&config, &callbacks_, this);
        if (!slirp_) bad_setting("PC_NET", "slirp", "libslirp could not start");

        service_event_.fire = [](void* self) { static_cast<slirp_backend*>(self)->service(); };
        service_event_.context = this;
        epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_fd_ < 0) bad_setting("PC_NET", "slirp", std::strerror(errno));
        watch_fd(epoll_fd_, POLLIN, on_sockets_ready, this);

        std::vector<hostfwd_rule> rules;
        std::string why;
        if (!parse_hostfwd(options_.hostfwd, rules, why)) bad_setting("PC_HOSTFWD", options_.hostfwd, why.c_str());
        for (const hostfwd_rule& rule : rules) {
            errno = 0;
            if (slirp_add_hostfwd(slirp_, rule.udp, rule.host_address, rule.host_port, rule.guest_address,
                                  rule.guest_port) < 0) {
                char text[96];
                inet_ntop(AF_INET, &rule.host_address, text, sizeof text);
                const std::string why_not = std::string("cannot listen on ") + text + ":" +
                                            std::to_string(rule.host_port) +
                                            (errno ? std::string(": ") + std::strerror(errno) : std::string());
                bad_setting("PC_HOSTFWD", options_.hostfwd, why_not.c_str());
            }
            std::fprintf(stderr, "%s\n", describe_hostfwd(rule).c_str());
        }
        service();
    }

    ~slirp_backend() override {
        disarm(service_event_);
        unwatch_fd(epoll_fd_);
        slirp_cleanup(slirp_);
        close(epoll_fd_);
    }

    uint8_t link_class() const override { return pkt_class_ethernet; }
    const char* name() const override { return "SLIRP"; }

    bool transmit(const uint8_t* frame, int length) override {
        slirp_input(slirp_, frame, length);
        // The frame may have opened a socket (a TCP connect, a DNS query)
        // that must be watched from now on.
        service_soon();
        return true;
    }

private:
    struct poll_entry {
        int fd;
        uint32_t events;
    };

    void service_soon() {
        if (in_service_) {
            again_ = true;
            return;
        }
        if (!service_event_.armed || service_event_.when_ns > now_ns()) arm(service_event_, now_ns());
    }

    void service() {
        if (in_service_) return;
        in_service_ = true;
        again_ = false;
        if (polled_once_) slirp_pollfds_poll(slirp_, 0, get_revents, this);
        ready_.clear();
        entries_.clear();
        uint32_t timeout_ms = UINT32_MAX;
        slirp_pollfds_fill(slirp_, &timeout_ms, add_poll, this);
        polled_once_ = true;
        sync_watches();
        if (again_) arm(service_event_, now_ns());
        else if (timeout_ms != UINT32_MAX) arm(service_event_, now_ns() + uint64_t(timeout_ms) * ns_per_ms);
        else disarm(service_event_);
        in_service_ = false;
    }

    void sync_watches() {
        std::unordered_map<int, uint32_t> wanted;
        for (const poll_entry& entry : entries_) wanted[entry.fd] |= entry.events;
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (!wanted.count(it->first)) {
                // A socket libslirp closed has left the set already.
                epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
                it = watched_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [fd, events] : wanted) {
            auto it = watched_.find(fd);
            if (it != watched_.end() && it->second == events) continue;
            epoll_event request{};
            request.events = events;
            request.data.fd = fd;
            // The number may belong to a new socket that replaced a closed
            // one, so either operation may be the one that applies.
            if (it == watched_.end()) {
                if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &request) < 0 && errno == EEXIST)
                    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &request);
            } else if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &request) < 0 && errno == ENOENT) {
                epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &request);
            }
            watched_[fd] = events;
        }
    }

    static void on_sockets_ready(void* context, int, short) {
        auto* self = static_cast<slirp_backend*>(context);
        epoll_event events[epoll_batch];
        const int count = epoll_wait(self->epoll_fd_, events, epoll_batch, 0);
        for (int i = 0; i < count; ++i) self->ready_[events[i].data.fd] |= events[i].events;
        if (count > 0) self->service();
    }

    static int add_poll(int fd, int events, void* context) {
        auto* self = static_cast<slirp_backend*>(context);
        self->entries_.push_back({fd, epoll_events_from_slirp(events)});
        return int(self->entries_.size() - 1);
    }

    static int get_revents(int index, void* context) {
        auto* self = static_cast<slirp_backend*>(context);
        if (index < 0 || size_t(index) >= self->entries_.size()) return 0;
        const auto it = self->ready_.find(self->entries_[size_t(index)].fd);
        return it == self->ready_.end() ? 0 : slirp_events_from_epoll(it->second);
    }

    static ssize_t send_packet(const void* frame, size_t length, void*) {
        nic_frame_arrived(static_cast<const uint8_t*>(frame), int(length));
        return ssize_t(length);
    }

    static void guest_error(const char* message, void*) { std::fprintf(stderr, "slirp: %s\n", message); }

    static int64_t clock_get_ns(void*) { return int64_t(now_ns()); }

    static slirp_timer* new_timer(void* context) {
        auto* timer = new slirp_timer;
        timer->owner = static_cast<slirp_backend*>(context);
        timer->event.context = timer;
        timer->event.fire = [](void* t) {
            auto* timer = static_cast<slirp_timer*>(t);
            if (timer->opaque) slirp_handle_timer(timer->owner->slirp_, timer->id, timer->callback_context);
            else timer->callback(timer->callback_context);
            timer->owner->service_soon();
        };
        return timer;
    }

    static void* timer_new(SlirpTimerCb callback, void* callback_context, void* context) {
        slirp_timer* timer = new_timer(context);
        timer->callback = callback;
        timer->callback_context = callback_context;
        return timer;
    }

    static void* timer_new_opaque(SlirpTimerId id, void* callback_context, void* context) {
        slirp_timer* timer = new_timer(context);
        timer->opaque = true;
        timer->id = id;
        timer->callback_context = callback_context;
        return timer;
    }

    static void timer_free(void* t, void*) {
        auto* timer = static_cast<slirp_timer*>(t);
        disarm(timer->event);
        delete timer;
    }

    static void timer_mod(void* t, int64_t expire_ms, void*) {
        auto* timer = static_cast<slirp_timer*>(t);
        arm(timer->event, expire_ms < 0 ? 0 : uint64_t(expire_ms) * ns_per_ms);
    }

    // A socket can take more data again: run a pass to move it.
    static void notify(void* context) { static_cast<slirp_backend*>(context)->service_soon(); }

    nic_options options_;
    SlirpCb callbacks_{};
    Slirp* slirp_ = nullptr;
    timer_event service_event_;
    bool in_service_ = false;
    bool again_ = false;  // asked for another pass while one ran
    bool polled_once_ = false;
    std::vector<poll_entry> entries_;         // from the last fill, by libslirp's index
    int epoll_fd_ = -1;
    std::unordered_map<int, uint32_t> ready_;    // readiness seen since the last pass
    std::unordered_map<int, uint32_t> watched_;  // what the epoll set holds
};

}  // namespace

std::unique_ptr<nic_backend> make_slirp_backend(const nic_options& options) {
    return std::make_unique<slirp_backend>(options);
}

}  // namespace pc
