#pragma once
// A scripted TFTP server on the sim network for TFTPXFER's unit tests. It
// answers ARP for its address and the station's datagrams from its own
// transfer port, serving one file for downloads and keeping what an upload
// brings. A test changes its replies with `script`, which sees every packet
// first and may answer it in its place.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/link.h"
#include "net/tests/station.h"
#include "net/wire.h"
#include "pc/clock.h"
#include "pc/nic/sim.h"
#include "tftp/packet.h"
#include "tftp/tftp.h"

namespace tftp_test {

using station::bytes;

inline constexpr uint16_t transfer_port = 40123;

// A packet the station sent to the server.
struct seen {
    uint16_t to_port;   // 69 for requests, else the transfer port
    bytes packet;       // the TFTP packet
    uint64_t at_ns;     // machine time when it went out
    uint8_t opcode() const { return packet.size() >= 2 ? packet[1] : 0; }
    uint16_t block() const { return packet.size() >= 4 ? wire_get16(&packet[2]) : 0xFFFF; }
};

inline bytes data_packet(uint16_t block, const bytes& data) {
    bytes p(4 + data.size());
    p[1] = tftp_op_data;
    wire_put16(&p[2], block);
    std::copy(data.begin(), data.end(), p.begin() + 4);
    return p;
}
inline bytes ack_packet(uint16_t block) { return {0, tftp_op_ack, uint8_t(block >> 8), uint8_t(block)}; }
inline bytes error_packet(uint16_t code, const char* text) {
    bytes p(4 + std::strlen(text) + 1);
    p[1] = tftp_op_error;
    wire_put16(&p[2], code);
    std::memcpy(&p[4], text, std::strlen(text) + 1);
    return p;
}

struct tftp_server {
    uint32_t ip = station::peer_ip;
    bytes file;                  // served to downloads
    bytes uploaded;              // what uploads wrote, block by block
    bool upload_done = false;    // the short last DATA was acknowledged
    std::string requested_name;  // from the last request
    std::string requested_mode;
    std::vector<seen> received;
    // Answers a packet in the server's place: returns the replies, or
    // nullopt to let the server answer as usual.
    std::function<std::optional<std::vector<bytes>>(const seen&)> script;
    bool reply_from_request_port = false;  // as libslirp's server does
    int echo_requests = 0;                 // ICMP echo requests to the server

    void attach() {
        pc::nic_sim_on_send([this](const pc::frame_bytes& f) { on_frame(f); });
    }
    static void detach() { pc::nic_sim_on_send(nullptr); }

    // Puts one TFTP packet on the wire towards the station's client port.
    void send(const bytes& packet, uint16_t from_port = transfer_port,
              uint16_t to_port = tftp_client_port) const {
        station::ip_spec spec;
        spec.source = ip;
        pc::nic_sim_inject(station::ethernet(station::make_udp_ip(from_port, to_port, packet, spec)));
    }

    // The packets received with the given opcode.
    std::vector<seen> with_opcode(uint8_t opcode) const {
        std::vector<seen> found;
        for (const seen& s : received)
            if (s.opcode() == opcode) found.push_back(s);
        return found;
    }

    // The server's own answer: DATA for a read request and for each ACK of
    // a download, ACK for a write request and for each DATA of an upload.
    std::vector<bytes> answer(const seen& s) {
        switch (s.opcode()) {
        case tftp_op_rrq:
            read_request(s);
            return {block_of_file(1)};
        case tftp_op_wrq:
            read_request(s);
            uploaded.clear();
            return {ack_packet(0)};
        case tftp_op_ack:
            if (size_t(s.block()) * tftp_block_bytes > file.size()) return {};  // the last one
            return {block_of_file(uint16_t(s.block() + 1))};
        case tftp_op_data: {
            const size_t offset = size_t(s.block() - 1) * tftp_block_bytes;
            const size_t length = s.packet.size() - 4;
            if (uploaded.size() < offset + length) uploaded.resize(offset + length);
            std::copy(s.packet.begin() + 4, s.packet.end(), uploaded.begin() + long(offset));
            if (length < size_t(tftp_block_bytes)) upload_done = true;
            return {ack_packet(s.block())};
        }
        default:
            return {};
        }
    }

    bytes block_of_file(uint16_t block) const {
        const size_t offset = size_t(block - 1) * tftp_block_bytes;
        const size_t end = std::min(file.size(), offset + tftp_block_bytes);
        return data_packet(block, bytes(file.begin() + long(std::min(offset, file.size())), file.begin() + long(end)));
    }

private:
    void read_request(const seen& s) {
        const char* text = reinterpret_cast<const char*>(s.packet.data() + 2);
        requested_name = text;
        requested_mode = text + requested_name.size() + 1;
    }

    void on_frame(const pc::frame_bytes& frame) {
        const station::sent_frame f{frame};
        if (f.type() == 0x0806 && wire_get16(&frame[20]) == 1 && wire_get32(&frame[38]) == ip) {
            pc::nic_sim_inject(station::ethernet(
                station::arp_packet(2, station::peer_hw, ip, pkt_my_hw, wire_get32(&frame[28])), 0x0806));
            return;
        }
        if (f.is_ip(ip_proto_icmp) && ip_destination(f.ip()) == ip && f.payload()[0] == 8) ++echo_requests;
        if (!f.is_ip(ip_proto_udp) || ip_destination(f.ip()) != ip) return;
        const uint8_t* udp = f.payload();
        const uint16_t to_port = wire_get16(udp + 2);
        const uint16_t length = wire_get16(udp + 4);
        received.push_back({to_port, bytes(udp + 8, udp + length), pc::now_ns()});
        const seen& s = received.back();
        std::optional<std::vector<bytes>> replies;
        if (script) replies = script(s);
        if (!replies) replies = answer(s);
        const uint16_t from = reply_from_request_port ? tftp_server_port : transfer_port;
        for (const bytes& r : *replies) send(r, from);
    }
};

}  // namespace tftp_test
