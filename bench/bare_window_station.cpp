// The throughput benchmark's anchor for the stack's design over a TAP link:
// a station with no stack, no kernel and no emulated PC, which answers on
// the TAP device with exactly the frames that the design's rules make and
// does nothing else. What it reaches is the most that those frames allow on
// this host; TCPSTATION's figures are set against it in the same run.
//
//   bare_window_station TAP ADDRESS SOURCE_BYTES [halt|spin] [ANSWER_FILE]
//
// The rules it follows are the station's: a receive window of 2048 bytes
// and a maximum segment of 536 bytes offered on the SYN-ACK; every arriving
// segment of more than half a segment acknowledged at once with the window
// that is left; the reader empties the buffer after the frames that came in
// together, and that sends the window update; a sender that keeps 2048
// bytes in flight in segments of 536 bytes. Port 9 discards. Port 19 sends
// SOURCE_BYTES and closes, a window at a time from the start (megabytes
// long, it is past any slow start within its first windows), and answers
// an acknowledgement of some of its data with an acknowledgement of its own
// while data is still unacknowledged. With ANSWER_FILE, port 80 is a web
// server that answers every request with that file's bytes (a whole
// answer, head and body) once the request's head has come (its empty line),
// and closes: the frames a short answer costs, its slow start included. Its
// sender sends at most as many segments at a time as its congestion window
// (counted in segments: 1 on a new connection, one more after that many and
// one further segments taken in), both when an acknowledgement comes and
// when its application queues more, and answers an acknowledgement of part
// of the flight only with the data it lets go, as the stack's sender does,
// so that it makes the fewest frames the rules allow. It answers ARP for
// ADDRESS and ignores everything else. It runs until it is stopped, and a
// lost frame stops a transfer for good: on TAP nothing is lost. It waits
// for frames as the station's PC_IDLE says: halt sleeps in poll, spin polls
// without sleeping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "net/checksum.h"
#include "net/defaults.h"
#include "net/socket.h"
#include "net/tcp/segment.h"
#include "net/tcp/slow_start.h"
#include "net/wire.h"

namespace {

// The station's buffers (its receive window, and what its sender keeps in
// flight) and its segments: the default MSS less the IP and TCP headers.
constexpr uint16_t window = net_rx_capacity;
static_assert(net_tx_capacity == window, "one window each way");
constexpr uint16_t segment_size = cfg_default_mss - ip_field::min_header - tcp_field::header;
constexpr uint16_t discard_port = 9;
constexpr uint16_t source_port = 19;
constexpr uint16_t http_port = 80;
constexpr int max_frame = 65536;
constexpr int max_connections = 16;
const uint8_t my_hw[ethernet_address_length] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr uint16_t ethertype_ip = 0x0800, ethertype_arp = 0x0806;
constexpr int eth_header = ethernet_field::header;
constexpr int ip_header = ip_field::min_header;

enum class state { free, syn_received, established, fin_sent, last_ack };

struct connection {
    state at = state::free;
    uint32_t peer_ip = 0;
    uint16_t peer_port = 0, my_port = 0;
    uint8_t peer_hw[6] = {};
    uint32_t rcv_next = 0;
    uint32_t snd_una = 0, snd_next = 0;
    uint32_t held = 0;      // received bytes the reader has not taken yet
    bool answering = false;  // the data to send is known: data_start to data_end
    uint32_t data_start = 0, data_end = 0;
    uint32_t queued_end = 0; // sequence after the last byte the application has queued
    uint16_t peer_window = 0;
    uint8_t cwnd = 1;        // segments per sending
    uint8_t cwnd_count = 0;  // segments taken in towards the next growth
    int head_matched = 0;    // bytes of the request's closing CR LF CR LF seen in a row
};

int tap = -1;
uint32_t my_ip = 0;
uint32_t source_bytes = 0;
uint16_t next_id = 0;
connection connections[max_connections];
uint8_t out[1514];
std::vector<uint8_t> answer;  // port 80's answer; empty: port 80 is closed

void put_frame(int length) {
    if (length < 60) {
        std::memset(out + length, 0, size_t(60 - length));
        length = 60;
    }
    for (;;) {
        const ssize_t put = write(tap, out, size_t(length));
        if (put == length || !(put < 0 && errno == EINTR)) return;
    }
}

// Sends one segment of `c` with `flags`, `length` bytes from sequence
// `sequence` (the answer's bytes on port 80, zeros elsewhere), the window
// the reader leaves.
void send_segment(const connection& c, uint16_t flags, uint32_t sequence, uint16_t length, bool offer_mss = false) {
    std::memcpy(out + ethernet_field::destination, c.peer_hw, ethernet_address_length);
    std::memcpy(out + ethernet_field::source, my_hw, ethernet_address_length);
    wire_put16(out + ethernet_field::type, ethertype_ip);
    uint8_t* ip = out + eth_header;
    const int options = offer_mss ? 8 : 0;
    const int tcp_length = tcp_field::header + options + length;
    std::memset(ip, 0, size_t(ip_header + tcp_length));
    ip[0] = 0x45;
    wire_put16(ip + ip_field::total_length, uint16_t(ip_header + tcp_length));
    wire_put16(ip + ip_field::identification, ++next_id);
    ip[ip_field::ttl] = tcp_ttl;
    ip[ip_field::protocol] = ip_proto_tcp;
    wire_put32(ip + ip_field::source, my_ip);
    wire_put32(ip + ip_field::destination, c.peer_ip);
    host_put16(ip + ip_field::checksum, uint16_t(~inet_checksum(ip, ip_header)));
    uint8_t* tcp = ip + ip_header;
    wire_put16(tcp + tcp_field::source_port, c.my_port);
    wire_put16(tcp + tcp_field::destination_port, c.peer_port);
    wire_put32(tcp + tcp_field::sequence, sequence);
    wire_put32(tcp + tcp_field::acknowledgement, c.rcv_next);
    tcp[tcp_field::data_offset] = uint8_t(((tcp_field::header + options) / 4) << 4);
    tcp[tcp_field::flags] = uint8_t(flags);
    wire_put16(tcp + tcp_field::window, uint16_t(window - c.held));
    if (offer_mss) {
        const uint8_t mss_and_sack[8] = {tcp_option_mss, tcp_option_mss_length, uint8_t(segment_size >> 8),
                                         uint8_t(segment_size), tcp_option_nop, tcp_option_nop,
                                         tcp_option_sack_permitted, tcp_option_sack_permitted_length};
        std::memcpy(tcp + tcp_field::options, mss_and_sack, sizeof mss_and_sack);
    }
    if (c.my_port == http_port && length > 0)
        std::memcpy(tcp + tcp_field::header, answer.data() + (sequence - c.data_start), length);
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, my_ip, c.peer_ip, ip_proto_tcp, uint16_t(tcp_length));
    host_put16(tcp + tcp_field::checksum,
               uint16_t(~pseudo_header_sum(pseudo, inet_checksum(tcp, uint16_t(tcp_length)), 0)));
    put_frame(eth_header + ip_header + tcp_length);
}

void answer_arp(const uint8_t* frame, int length) {
    if (length < eth_header + arp_field::packet) return;
    const uint8_t* arp = frame + eth_header;
    if (wire_get16(arp + arp_field::opcode) != arp_op_request || wire_get32(arp + arp_field::target_ip) != my_ip)
        return;
    std::memcpy(out + ethernet_field::destination, arp + arp_field::sender_hw, ethernet_address_length);
    std::memcpy(out + ethernet_field::source, my_hw, ethernet_address_length);
    wire_put16(out + ethernet_field::type, ethertype_arp);
    uint8_t* reply = out + eth_header;
    std::memcpy(reply, arp, arp_field::opcode);  // hardware and protocol types and lengths
    wire_put16(reply + arp_field::opcode, arp_op_reply);
    std::memcpy(reply + arp_field::sender_hw, my_hw, ethernet_address_length);
    wire_put32(reply + arp_field::sender_ip, my_ip);
    // The asker's address pair.
    std::memcpy(reply + arp_field::target_hw, arp + arp_field::sender_hw, ethernet_address_length + arp_ip_length);
    put_frame(eth_header + arp_field::packet);
}

connection* find(uint32_t peer_ip, uint16_t peer_port, uint16_t my_port) {
    for (connection& c : connections)
        if (c.at != state::free && c.peer_ip == peer_ip && c.peer_port == peer_port && c.my_port == my_port) return &c;
    return nullptr;
}

// The slow start, as the stack counts it: every segment taken in counts.
void count_towards_cwnd(connection& c) { tcp_count_towards_cwnd(c.cwnd, c.cwnd_count); }

// One sending: up to cwnd segments of what the application has queued and
// the peer's window lets go; true when anything went.
bool send_queued(connection& c) {
    int segments = 0;
    while (segments < c.cwnd && c.queued_end != c.snd_next && c.snd_next - c.snd_una < c.peer_window) {
        uint32_t length = c.queued_end - c.snd_next;
        if (length > segment_size) length = segment_size;
        const uint32_t room = c.peer_window - (c.snd_next - c.snd_una);
        if (length > room) length = room;
        send_segment(c, tcp_ack, c.snd_next, uint16_t(length));
        c.snd_next += length;
        ++segments;
    }
    return segments > 0;
}

// The application's part: keeps the send buffer (one window) full while
// data is left, sending what it queues, and closes once all of it is
// acknowledged.
void send_more(connection& c) {
    if (!c.answering || c.at != state::established) return;
    c.queued_end = c.data_end - c.snd_una > window ? c.snd_una + window : c.data_end;
    send_queued(c);
    if (c.snd_una == c.data_end) {
        send_segment(c, tcp_fin | tcp_ack, c.snd_next, 0);
        c.snd_next += 1;
        c.at = state::fin_sent;
    }
}

// Port 80's reader: the answer starts once the request's head has ended.
void read_request(connection& c, const uint8_t* data, int length) {
    static constexpr char head_end[] = "\r\n\r\n";
    for (int i = 0; i < length && !c.answering; ++i) {
        c.head_matched = data[i] == head_end[c.head_matched] ? c.head_matched + 1 : (data[i] == '\r' ? 1 : 0);
        if (c.head_matched == 4) {
            c.answering = true;
            c.data_start = c.snd_next;
            c.data_end = c.snd_next + uint32_t(answer.size());
        }
    }
}

void take_segment(uint8_t* frame, int length) {
    ip_view datagram;
    tcp_segment_view segment;
    if (!datagram.take(frame + eth_header, length - eth_header) || datagram.protocol() != ip_proto_tcp ||
        datagram.destination() != my_ip || !segment.take(datagram))
        return;
    const int data = segment.data_length();
    const uint16_t flags = segment.flags();
    const uint32_t peer_ip = datagram.source();
    const uint16_t peer_port = segment.source_port(), my_port = segment.destination_port();
    const uint32_t sequence = segment.sequence();
    const uint32_t acknowledged = segment.acknowledgement();
    connection* c = find(peer_ip, peer_port, my_port);
    if (flags & tcp_rst) {
        if (c) c->at = state::free;
        return;
    }
    if (!c) {
        const bool served = my_port == discard_port || my_port == source_port || (my_port == http_port && !answer.empty());
        if (!(flags & tcp_syn) || !served) return;
        for (connection& slot : connections)
            if (slot.at == state::free) {
                c = &slot;
                break;
            }
        if (!c) return;
        *c = connection{};
        c->at = state::syn_received;
        c->peer_ip = peer_ip;
        c->peer_port = peer_port;
        c->my_port = my_port;
        std::memcpy(c->peer_hw, frame + ethernet_field::source, ethernet_address_length);
        c->rcv_next = sequence + 1;
        c->snd_una = c->snd_next = 0x10000000;
        count_towards_cwnd(*c);
        send_segment(*c, tcp_syn | tcp_ack, c->snd_next, 0, true);
        c->snd_next += 1;
        c->queued_end = c->snd_next;
        if (my_port == source_port) {
            // Megabytes long, the source is past any slow start within its
            // first windows: it keeps its window full from the start.
            c->cwnd = tcp_cwnd_max;
            c->answering = true;
            c->data_start = c->snd_next;
            c->data_end = c->snd_next + source_bytes;
        }
        return;
    }
    count_towards_cwnd(*c);
    c->peer_window = segment.window();
    if (!(flags & tcp_ack)) return;
    const uint32_t newly = acknowledged - c->snd_una;
    if (newly > 0 && newly <= c->snd_next - c->snd_una) c->snd_una = acknowledged;
    if (c->at == state::syn_received) {
        if (c->snd_una != c->snd_next) return;
        c->at = state::established;
    }
    if (c->at == state::last_ack) {
        if (c->snd_una == c->snd_next) c->at = state::free;
        return;
    }
    // The source answers an acknowledgement of part of its flight with one
    // of its own and sends in the applications' turn; the web answer's
    // sender lets what its window held back go at once, and sends nothing
    // when nothing can go.
    const bool progress = newly > 0 && newly <= window && c->snd_una != c->snd_next;
    bool answer_now = progress;
    if (c->my_port == http_port) {
        if (progress) send_queued(*c);
        answer_now = false;
    }
    if (data > 0 && sequence == c->rcv_next) {
        if (c->my_port == http_port) read_request(*c, segment.data(), data);
        c->rcv_next += uint32_t(data);
        c->held += uint32_t(data);
        if (data > segment_size / 2) answer_now = true;
    } else if (data > 0) {
        answer_now = true;  // not the next byte: say where we stand
    }
    if (flags & tcp_fin && sequence + uint32_t(data) == c->rcv_next) {
        c->rcv_next += 1;
        c->held = 0;
        if (c->at == state::fin_sent) {
            // Ours went first: this acknowledgement ends it.
            send_segment(*c, tcp_ack, c->snd_next, 0);
            c->at = state::free;
            return;
        }
        send_segment(*c, tcp_fin | tcp_ack, c->snd_next, 0);
        c->snd_next += 1;
        c->at = state::last_ack;
        return;
    }
    if (answer_now) send_segment(*c, tcp_ack, c->snd_next, 0);
}

// The readers' and the source's turn, after the frames that came in
// together: a reader that empties its buffer sends the window update.
void applications() {
    for (connection& c : connections) {
        if (c.at == state::free) continue;
        if (c.held > 0) {
            c.held = 0;
            send_segment(c, tcp_ack, c.snd_next, 0);
        }
        send_more(c);
    }
}

int open_tap(const char* name) {
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const bool spin = argc >= 5 && std::strcmp(argv[4], "spin") == 0;
    if (argc < 4 || argc > 6 || (argc >= 5 && !spin && std::strcmp(argv[4], "halt") != 0)) {
        std::fprintf(stderr, "usage: bare_window_station TAP ADDRESS SOURCE_BYTES [halt|spin] [ANSWER_FILE]\n");
        return 2;
    }
    in_addr address{};
    if (inet_pton(AF_INET, argv[2], &address) != 1) {
        std::fprintf(stderr, "bare_window_station: bad address %s\n", argv[2]);
        return 2;
    }
    my_ip = ntohl(address.s_addr);
    source_bytes = uint32_t(std::strtoul(argv[3], nullptr, 10));
    if (argc == 6) {
        std::ifstream file(argv[5], std::ios::binary);
        answer.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) answer.clear();
        if (answer.empty()) {
            std::fprintf(stderr, "bare_window_station: no answer in %s\n", argv[5]);
            return 2;
        }
    }
    tap = open_tap(argv[1]);
    if (tap < 0) {
        std::fprintf(stderr, "bare_window_station: cannot attach to %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::printf("bare_window_station: serving\n");
    std::fflush(stdout);
    static uint8_t frames[64][max_frame / 32];
    int lengths[64];
    for (;;) {
        pollfd watch{tap, POLLIN, 0};
        const int ready = poll(&watch, 1, spin ? 0 : -1);
        if (ready < 0 && errno != EINTR) return 1;
        if (ready <= 0) continue;
        // Everything that is there, then each frame in turn, as the card
        // and the stack's poll take them.
        int count = 0;
        while (count < 64) {
            const ssize_t got = read(tap, frames[count], sizeof frames[count]);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            lengths[count++] = int(got);
        }
        for (int i = 0; i < count; ++i) {
            if (lengths[i] < eth_header) continue;
            const uint16_t type = wire_get16(frames[i] + ethernet_field::type);
            if (type == ethertype_arp)
                answer_arp(frames[i], lengths[i]);
            else if (type == ethertype_ip)
                take_segment(frames[i], lengths[i]);
        }
        applications();
    }
}
