#!/usr/bin/env python3
"""Writes the capture seeds (named capture_*) of the fuzz targets from the
frames the station received in the captures of captures/ (remade with
captures/capture.sh; this needs no privileges):

    python3 fuzz/corpus/seeds_from_captures.py

receive_path: every frame of a capture the station received, as the peer
of the harness would send it: IP datagrams (DATAGRAM, checksums made
right) from 10.0.0.1 to 10.0.0.2, ARP and other frames (FRAME) between
the peer's and the station's hardware addresses; ICMP errors quote the
station's datagram with the same addresses. UDP goes to the socket that
serves its kind (name server replies to the socket on 53, TFTP to the one
on 69, the rest to the one on 2000) and the application reads what a
buffered socket holds. Each TCP connection is a seed of its own on the
harness's listener (port 23), or on its opening connection (1024 to 80)
when the station opened it; segments after the SYN carry numbers relative
to the connection's (RELATIVE), and the application writes and closes
where the captured station sent data and its FIN, so the acknowledgements
find data to acknowledge. Time moves on between frames as it did in the
capture (at most two seconds at a time).

dns_reply: each name server reply, through the parser (A records; CNAME
records too for a reply holding one), the decoder at the question and the
station's resolver.

dhcp_exchange: the BOOTP/DHCP replies of a capture in order, answering the
requests of the harness's station in turn (to the broadcast address when
one of the capture's replies went there: dnsmasq's refusal does)."""
import os
import struct

import pcap
from make_seeds import (ACK, APP, CAPTURED, DATAGRAM, FIN, FIXED, FRAME, PEER, PEER_HW, POLL, RELATIVE, RST,
                        STATION, STATION_HW, SYN, TCP_APP, TIME, TO_BROADCAST, block, checksum, fold, write)

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURES = os.path.join(HERE, "captures")
BROADCAST_HW = b"\xff" * 6
TICKS_PER_SECOND = 18.2065
LONGEST_STEP = 36  # ticks: two seconds
SEED_BUDGET = 3000  # bytes of one TCP seed beyond which data segments are left out

# The harness's sockets (fuzz/harness/udp_sockets.h, tcp_sockets.h).
UDP_TFTP, UDP_DNS, UDP_BROADCAST, UDP_HANDLER = 69, 53, 520, 2000
UDP_SOCKETS = {UDP_TFTP: 0, UDP_DNS: 1, UDP_BROADCAST: 2, UDP_HANDLER: 3}
UDP_BUFFERED = {0, 1, 2}  # the sockets that hold what they receive; 3 hands it over
UDP_ADOPTING = {0, 3}  # the sockets open to any peer
UDP_READ, UDP_REOPEN = 0 << 2, 3 << 2
TCP_LISTENER, TCP_OPENING_OWN, TCP_OPENING_PEER = 23, 1024, 80
TCP_READ, TCP_WRITE, TCP_CLOSE = 0 << 2, 1 << 2, 2 << 2
TCP_REOPEN = 0x10
DNS_PORT, BOOTP_SERVER, BOOTP_CLIENT = 53, 67, 68


def u16(data, at):
    return struct.unpack("!H", data[at:at + 2])[0]


def u32(data, at):
    return struct.unpack("!I", data[at:at + 4])[0]


class Datagram:
    """An IPv4 datagram of a frame, its header fields unpacked."""

    def __init__(self, data):
        self.data = data
        self.header = (data[0] & 15) * 4
        self.protocol = data[9]
        self.source, self.destination = data[12:16], data[16:20]
        fragment = u16(data, 6)
        self.offset, self.more = fragment & 0x1FFF, bool(fragment & 0x2000)
        self.fragment = self.offset != 0 or self.more
        self.payload = data[self.header:u16(data, 2)]

    def ports(self):
        if self.offset or len(self.payload) < 4 or self.protocol not in (6, 17):
            return None
        return u16(self.payload, 0), u16(self.payload, 2)


def datagram_of(frame):
    if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[14] >> 4 != 4:
        return None
    return Datagram(frame[14:])


class Capture:
    """The frames of one capture, split by direction, and the station's
    own address in it."""

    def __init__(self, path):
        self.name = os.path.splitext(os.path.basename(path))[0]
        linktype, frames = pcap.read(path)
        if linktype != pcap.LINKTYPE_ETHERNET:
            raise ValueError("%s: only Ethernet captures are read" % path)
        self.frames = [(f.time, f.data, f.data[6:12] == STATION_HW) for f in frames if len(f.data) >= 14]
        self.station_ip = self.find_station_ip()

    def find_station_ip(self):
        """The station's address: the source of its datagrams, else the
        address the station's ARP requests tell."""
        for _, frame, sent in self.frames:
            d = datagram_of(frame)
            if sent and d and d.source != bytes(4):
                return d.source
        for _, frame, sent in self.frames:
            if sent and frame[12:14] == b"\x08\x06":
                return frame[28:32]
        return None

    def received(self):
        return [(t, frame) for t, frame, sent in self.frames if not sent]


# -- Checksums kept right across rewritten addresses and ports -----------

def adjust(sum_field, old, new):
    """A checksum field after `old` bytes became `new` (RFC 1624)."""
    if sum_field == 0:
        return 0  # a UDP datagram sent without a checksum
    total = (~sum_field & 0xFFFF)
    for i in range(0, len(old), 2):
        total += (~u16(old, i) & 0xFFFF) + u16(new, i)
    return (~fold(total) & 0xFFFF) or 0xFFFF


def ip_header_checksum(header):
    header = header[:10] + b"\0\0" + header[12:]
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:]


class AddressMap:
    """The captured station's address becomes the harness station's, every
    other unicast address the peer's; broadcasts stay."""

    def __init__(self, station_ip):
        self.station_ip = station_ip

    def __call__(self, address):
        if address == self.station_ip:
            return STATION
        if address in (b"\xff" * 4, bytes(4)) or address[0] >= 224:
            return address
        if self.station_ip and address[:3] == self.station_ip[:3] and address[3] == 255:
            return STATION[:3] + b"\xff"
        return PEER


def rewrite_datagram(d, addresses, station_port, peer_port=lambda p: p, seq=None, ack=None):
    """The datagram from the peer with its addresses mapped and, when it
    carries its transport header, the station's port through
    `station_port` and the peer's through `peer_port` (TCP sequence and
    acknowledgement numbers replaced when given); the transport checksum
    follows the changes so fragments stay right too."""
    source, destination = addresses(d.source), addresses(d.destination)
    header = ip_header_checksum(d.data[:12] + source + destination + d.data[20:d.header])
    payload = bytearray(d.data[d.header:])
    old_pseudo, new_pseudo = d.source + d.destination, source + destination
    if d.offset == 0 and d.protocol in (6, 17) and len(payload) >= 8:
        old_ports = bytes(payload[0:4])
        new_ports = struct.pack("!HH", peer_port(u16(old_ports, 0)), station_port(u16(old_ports, 2)))
        payload[0:4] = new_ports
        old, new = old_pseudo + old_ports, new_pseudo + new_ports
        if d.protocol == 6 and len(payload) >= 20:
            numbers = struct.pack("!II", u32(payload, 4) if seq is None else seq & 0xFFFFFFFF,
                                  u32(payload, 8) if ack is None else ack & 0xFFFFFFFF)
            old, new = old + bytes(payload[4:12]), new + numbers
            payload[4:12] = numbers
        field = 16 if d.protocol == 6 else 6
        if len(payload) >= field + 2:
            payload[field:field + 2] = struct.pack("!H", adjust(u16(payload, field), old, new))
    elif d.offset == 0 and d.protocol == 1 and len(payload) >= 8 + 20 and payload[0] in (3, 4, 5, 11, 12):
        payload = bytearray(quote_rewritten(bytes(payload), addresses, station_port))
    return header + bytes(payload)


def quote_rewritten(icmp, addresses, station_port):
    """An ICMP error from the peer quoting the station's datagram, the quote
    mapped like the datagrams it stood for: from the station's socket port
    and address to the peer."""
    quoted = Datagram(icmp[8:] + bytes(max(0, 28 - len(icmp[8:]))))
    header_length = quoted.header
    quote = bytearray(icmp[8:])
    if len(quote) < header_length:
        return icmp
    quote[:header_length] = ip_header_checksum(bytes(quote[:12]) + addresses(quoted.source) +
                                               addresses(quoted.destination) + bytes(quote[20:header_length]))
    if quoted.protocol in (6, 17) and len(quote) >= header_length + 4:
        own = station_port(u16(quote, header_length))
        quote[header_length:header_length + 2] = struct.pack("!H", own)
    message = icmp[:2] + b"\0\0" + icmp[4:8] + bytes(quote)
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]


def frame_rewritten(frame, addresses):
    """A non-IP frame from the peer (ARP above all) between the harness's
    hardware addresses, an ARP packet's addresses mapped as well."""
    destination = frame[0:6] if frame[0] & 1 else STATION_HW
    out = destination + PEER_HW + frame[12:]
    if frame[12:14] == b"\x08\x06" and len(frame) >= 42:
        target_hw = frame[32:38] if frame[32:38] in (bytes(6), BROADCAST_HW) else STATION_HW
        out = out[:22] + PEER_HW + addresses(frame[28:32]) + target_hw + addresses(frame[38:42]) + out[42:]
    return out


# -- receive_path ---------------------------------------------------------

def time_step(before, now):
    ticks = min(LONGEST_STEP, int((now - before) * TICKS_PER_SECOND))
    return bytes([TIME]) + struct.pack("!H", ticks) if ticks > 0 else b""


def udp_ports_of(capture):
    """The harness port for each of the captured station's UDP ports."""
    ports = {}
    for _, frame, sent in capture.frames:
        d = datagram_of(frame)
        if not d or d.protocol != 17 or not d.ports():
            continue
        source, destination = d.ports()
        own, peer = (source, destination) if sent else (destination, source)
        if own in ports:
            continue
        if peer == DNS_PORT:
            ports[own] = UDP_DNS
        elif peer == UDP_TFTP or own == UDP_TFTP:
            ports[own] = UDP_TFTP
        elif own == BOOTP_CLIENT:
            ports[own] = own
    return ports


def refused_ports(capture):
    """The station's ports it answered with Port Unreachable: closed in the
    harness as well."""
    closed = set()
    for _, frame, sent in capture.frames:
        d = datagram_of(frame)
        if sent and d and d.protocol == 1 and d.payload[:2] == b"\x03\x03" and len(d.payload) >= 36:
            quoted = Datagram(d.payload[8:])
            closed.add(u16(d.payload, 8 + quoted.header + 2))
    return closed


def receive_path_plain(capture):
    """Every frame but TCP's, as the peer sends it to the harness station."""
    addresses = AddressMap(capture.station_ip)
    known = udp_ports_of(capture)
    closed = refused_ports(capture)

    def station_port(port):
        return port if port in closed else known.get(port, UDP_HANDLER)

    ops, last, others, adopted = bytearray([0]), None, 0, {}
    for t, frame in capture.received():
        d = datagram_of(frame)
        if d and d.protocol == 6:
            continue
        if last is not None:
            ops += time_step(last, t)
        last = t
        if d:
            fixed = 0 if d.fragment else FIXED
            broadcast = TO_BROADCAST if frame[0] & 1 else 0
            ports = d.ports() if d.protocol == 17 else None
            socket = UDP_SOCKETS.get(station_port(ports[1])) if ports else None
            if socket in UDP_ADOPTING:
                # A socket open to any peer takes the first sender's port
                # only; the application opens it again for another.
                if adopted.setdefault(socket, ports[0]) != ports[0]:
                    ops += bytes([APP, socket | UDP_REOPEN, 0])
                    adopted[socket] = ports[0]
            ops += block(DATAGRAM | fixed | broadcast, rewrite_datagram(d, addresses, station_port))
            if socket in UDP_BUFFERED:
                ops += bytes([APP, socket | UDP_READ, 0])
        elif frame[12:14] == b"\x08\x06" or others == 0:
            others += frame[12:14] != b"\x08\x06"  # one frame of another kind (IPv6) is enough
            ops += block(FRAME, frame_rewritten(frame, addresses))
    return bytes(ops) if len(ops) > 1 else None


class TcpConnection:
    """One captured connection turned into the harness's, with the numbers
    the harness makes relative."""

    def __init__(self, station_port, peer_port, opened_by_station):
        self.station_port, self.peer_port = station_port, peer_port
        self.opened_by_station = opened_by_station
        self.index = 1 if opened_by_station else 0
        self.events = []  # (time, sent, datagram)

    def harness_ports(self):
        if self.opened_by_station:
            return (lambda p: TCP_OPENING_OWN), (lambda p: TCP_OPENING_PEER)
        return (lambda p: TCP_LISTENER), (lambda p: p)

    def seed(self, addresses):
        station_port, peer_port = self.harness_ports()
        app = TCP_APP | self.index
        ops, last = bytearray([0]), None
        peer_next = None  # the captured station's next expected sequence number
        station_una = station_sent = None  # its oldest unacknowledged, and next new, sequence number
        # What the harness station has sent and not had acknowledged, in
        # sequence numbers: its SYN, the data the application wrote, its FIN.
        outstanding = 1 if self.opened_by_station else 0
        for t, sent, d in self.events:
            tcp = d.payload
            flags, seq, ack = tcp[13], u32(tcp, 4), u32(tcp, 8)
            length = len(tcp) - (tcp[12] >> 4) * 4
            if sent:
                if flags & SYN:
                    station_una, station_sent = seq, seq + 1
                if station_sent is None:
                    continue
                end = seq + length + (1 if flags & FIN else 0)
                if length > 0 and seq + length > station_sent:
                    # Data the application wrote, in steps of 8 bytes.
                    ops += bytes([APP, app | TCP_WRITE, min(255, (length + 7) // 8)])
                    outstanding += min(255, (length + 7) // 8) * 8
                if flags & FIN and end > station_sent:
                    ops += bytes([APP, app | TCP_CLOSE, 0])
                    outstanding += 1
                station_sent = max(station_sent, end)
                continue
            if last is not None:
                ops += time_step(last, t)
            last = t
            if flags & SYN and not flags & ACK:
                peer_next = seq + 1
                ops += block(DATAGRAM | FIXED, rewrite_datagram(d, addresses, station_port, peer_port))
                outstanding += 1  # the harness station's SYN in its answer
                continue
            if flags & SYN:  # the answer to the station's SYN
                peer_next = seq + 1
                ops += block(DATAGRAM | FIXED | RELATIVE, rewrite_datagram(d, addresses, station_port, peer_port,
                                                                          seq=0, ack=1))
                outstanding -= 1
                station_una = ack
                continue
            if peer_next is None or station_una is None:
                continue
            if length > 0 and len(ops) > SEED_BUDGET and not flags & (FIN | RST):
                peer_next = max(peer_next, seq + length)
                continue
            if seq - peer_next > 0x10000:
                peer_next = seq  # frames left out of the capture
            relative_seq = seq - peer_next
            relative_ack = 0
            if flags & ACK:
                acked = ack - station_una
                relative_ack = min(acked, outstanding) if acked > 0 else acked
                outstanding -= max(0, relative_ack)
                station_una = max(station_una, ack)
            ops += block(DATAGRAM | FIXED | RELATIVE, rewrite_datagram(d, addresses, station_port, peer_port,
                                                                      seq=relative_seq, ack=relative_ack))
            if length:
                ops += bytes([APP, app | TCP_READ, 0])
            if seq <= peer_next:
                peer_next = max(peer_next, seq + length + (1 if flags & FIN else 0))
        ops += bytes([POLL])
        return bytes(ops)


def tcp_connections(capture):
    connections, order = {}, []
    for t, frame, sent in capture.frames:
        d = datagram_of(frame)
        if not d or d.protocol != 6 or not d.ports() or len(d.payload) < 20:
            continue
        source, destination = d.ports()
        key = (source, destination) if sent else (destination, source)
        flags = d.payload[13]
        if key not in connections or (flags & SYN and not flags & ACK and connections[key].events
                                      and connections[key].events[-1][2].payload[13] & (FIN | RST)):
            if not flags & SYN:
                continue  # a connection whose start the capture does not hold
            connections[key] = TcpConnection(key[0], key[1], opened_by_station=sent)
            order.append(connections[key])
        connections[key].events.append((t, sent, d))
    return order


def receive_path_seeds(captures):
    seeds = {}
    for capture in captures:
        if capture.name.startswith("dhcp_") and capture.name != "dhcp_dnsmasq":
            continue  # replies to a station without an address: dhcp_exchange's
        addresses = AddressMap(capture.station_ip)
        plain = receive_path_plain(capture) if not capture.name.startswith("tcp_") else None
        if plain:
            seeds[capture.name] = plain
        for i, connection in enumerate(tcp_connections(capture)):
            seeds["%s_%d" % (capture.name, i) if i else capture.name] = connection.seed(addresses)
    return seeds


# -- dns_reply and dhcp_exchange ----------------------------------------

def udp_payloads(capture, source_port):
    """The UDP data the station received from `source_port`, with the
    destination address of each."""
    out = []
    for _, frame in capture.received():
        d = datagram_of(frame)
        if d and d.protocol == 17 and not d.fragment and d.ports() and d.ports()[0] == source_port:
            out.append((d.payload[8:u16(d.payload, 4)], d.destination))
    return out


def dns_reply_seeds(captures):
    seeds = {}
    for capture in captures:
        for i, (reply, _) in enumerate(udp_payloads(capture, DNS_PORT)):
            name = "%s_%d" % (capture.name, i) if i else capture.name
            # A records, decoded at the question, also through the resolver.
            seeds[name] = bytes([0xA1]) + reply
            if holds_cname(reply):
                seeds[name + "_cname"] = bytes([0x80 | 0x20 | (5 << 1)]) + reply
    return seeds


def holds_cname(reply):
    """True when an answer record of the reply is a CNAME (names read
    loosely: a pointer or labels)."""
    at, answers = 12, u16(reply, 6) if len(reply) >= 12 else 0
    at = skip_name(reply, at) + 4
    for _ in range(answers):
        at = skip_name(reply, at)
        if at + 10 > len(reply):
            return False
        if u16(reply, at) == 5:
            return True
        at += 10 + u16(reply, at + 8)
    return False


def skip_name(packet, at):
    while at < len(packet):
        if packet[at] >= 0xC0:
            return at + 2
        if packet[at] == 0:
            return at + 1
        at += 1 + packet[at]
    return at


def dhcp_exchange_seeds(captures):
    seeds = {}
    for capture in captures:
        replies = udp_payloads(capture, BOOTP_SERVER)
        if not replies:
            continue
        choices = 0x04 if any(to == b"\xff" * 4 for _, to in replies) else 0
        body = b"".join(struct.pack("!H", len(m)) + m[:28] + STATION_HW + m[34:] for m, _ in replies)
        seeds[capture.name] = bytes([choices]) + body
    return seeds


def main():
    captures = [Capture(os.path.join(CAPTURES, name)) for name in sorted(os.listdir(CAPTURES))
                if name.endswith(".pcap")]
    for target, seeds in (("receive_path", receive_path_seeds(captures)), ("dns_reply", dns_reply_seeds(captures)),
                          ("dhcp_exchange", dhcp_exchange_seeds(captures))):
        write(target, {CAPTURED + name: data for name, data in seeds.items()}, CAPTURED)
        print("%s: %d seeds, %d bytes, the largest %d" % (target, len(seeds), sum(map(len, seeds.values())),
                                                         max(map(len, seeds.values()))))


if __name__ == "__main__":
    main()
