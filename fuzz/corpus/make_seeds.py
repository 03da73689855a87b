#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (run from anywhere; the seeds
are kept in the repository, so this runs only when they change).

The receive path seeds follow the input script of fuzz/receive_path.cpp:
one settings byte, then operations. They carry the exchanges the unit tests
make: echo requests, datagrams for each open socket and for a closed port,
fragments in and out of order, ARP, ICMP errors quoting the station's own
datagrams, SLIP streams."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
STATION = bytes([10, 0, 0, 2])
PEER = bytes([10, 0, 0, 1])
STATION_HW = bytes([0x52, 0x54, 0x00, 0x12, 0x34, 0x56])
PEER_HW = bytes([0x02, 0, 0, 0, 0, 1])

FRAME, DATAGRAM, SLIP, TIME, APP, ANSWER, POLL = 0, 1, 2, 3, 4, 5, 6
TO_BROADCAST, FIX_IP, FIX_TRANSPORT, HOLD, RELATIVE = 0x08, 0x10, 0x20, 0x40, 0x80
FIXED = FIX_IP | FIX_TRANSPORT
TCP_APP = 0x80
FIN, SYN, RST, PSH, ACK = 0x01, 0x02, 0x04, 0x08, 0x10
SLIP_LINK, UNCONFIGURED, MULTIHOMED, DEBUG, SMALL_MSS, GATEWAY = 1, 2, 4, 8, 16, 32


def fold(total):
    """A ones' complement sum folded into 16 bits."""
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    return ~fold(sum(struct.unpack("!%dH" % (len(data) // 2), data))) & 0xFFFF


def ip(payload, proto=1, src=PEER, dst=STATION, ident=0x1234, frag=0, ttl=64, total=None):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total or 20 + len(payload), ident, frag, ttl, proto, 0, src, dst)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + payload


def icmp(kind, code, rest, data):
    m = struct.pack("!BBH4s", kind, code, 0, rest) + data
    return m[:2] + struct.pack("!H", checksum(m)) + m[4:]


def udp(sport, dport, data, src=PEER, dst=STATION):
    u = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    pseudo = src + dst + struct.pack("!BBH", 0, 17, len(u))
    return u[:6] + struct.pack("!H", checksum(pseudo + u) or 0xFFFF) + u[8:]


def udp_ip(sport, dport, data, **kw):
    return ip(udp(sport, dport, data, kw.get("src", PEER), kw.get("dst", STATION)), proto=17, **kw)


def tcp(sport, dport, seq, ack, flags, data=b"", options=b"", window=8192, src=PEER, dst=STATION):
    header = 20 + len(options)
    t = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, (header // 4) << 4, flags, window, 0, 0) + options + data
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(t))
    return t[:16] + struct.pack("!H", checksum(pseudo + t)) + t[18:]


def tcp_ip(sport, dport, seq, ack, flags, data=b"", options=b"", ident=0x2000):
    return ip(tcp(sport, dport, seq, ack, flags, data, options), proto=6, ident=ident)


def relative(sport, dport, seq, ack, flags, data=b"", options=b"", ident=0x2000):
    """A segment whose numbers the harness counts from the connection's."""
    return block(DATAGRAM | FIXED | RELATIVE, tcp_ip(sport, dport, seq, ack, flags, data, options, ident))


def arp(op, sender_hw, sender_ip, target_hw, target_ip):
    return struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, op, sender_hw, sender_ip, target_hw, target_ip)


def ethernet(packet, kind=0x0800, to=STATION_HW):
    return to + PEER_HW + struct.pack("!H", kind) + packet


def block(op, data):
    return bytes([op]) + struct.pack("!H", len(data)) + data


def slip_encode(datagram):
    out = bytearray([0xC0])
    for b in datagram:
        out += {0xC0: b"\xdb\xdc", 0xDB: b"\xdb\xdd"}.get(b, bytes([b]))
    return bytes(out) + b"\xc0"


def sequence(n, seed=0):
    return bytes((seed + i * 7) & 0xFF for i in range(n))


def fragments(data, ident, cut):
    """A UDP datagram to port 69 cut at `cut` (a multiple of 8)."""
    u = udp(3000, 69, data)
    first = ip(u[:cut], proto=17, ident=ident, frag=0x2000)
    second = ip(u[cut:], proto=17, ident=ident, frag=cut // 8)
    return first, second


def receive_path_seeds():
    echo = ip(icmp(8, 0, b"\x00\x01\x00\x01", sequence(32)))
    first, second = fragments(sequence(600, 3), 0x4321, 304)
    # What the station sends to a port that does not answer, quoted back.
    station_datagram = udp_ip(69, 4000, b"hello", src=STATION, dst=PEER)
    unreachable = ip(icmp(3, 3, b"\0\0\0\0", station_datagram[:28]))
    return {
        "echo": bytes([0]) + block(DATAGRAM, echo),
        "echo_broadcast_unfixed": bytes([DEBUG]) + block(DATAGRAM | TO_BROADCAST | FIX_IP | FIX_TRANSPORT,
                                                            ip(icmp(8, 0, b"\0\0\0\0", b""), ttl=1)),
        "udp_each_socket": bytes([0]) + block(DATAGRAM, udp_ip(3000, 69, b"\x00\x01file\x00octet\x00"))
        + block(DATAGRAM, udp_ip(53, 53, sequence(40))) + block(DATAGRAM, udp_ip(520, 520, sequence(24)))
        + block(DATAGRAM, udp_ip(3001, 2000, sequence(100))) + bytes([APP, 0x00, 0, APP, 0x04, 4]),
        "udp_closed_port": bytes([0]) + block(DATAGRAM, udp_ip(3000, 9, b"x")),
        "udp_write_fragments": bytes([SMALL_MSS]) + block(DATAGRAM, udp_ip(3000, 69, b"rq")) + bytes([APP, 0x04, 40]),
        "fragments_in_order": bytes([0]) + block(DATAGRAM | HOLD, first) + block(DATAGRAM, second),
        "fragments_reversed": bytes([0]) + block(DATAGRAM, second) + block(DATAGRAM, first),
        "fragment_expires": bytes([0]) + block(DATAGRAM, first) + bytes([TIME, 0x02, 0x00, POLL]) + block(DATAGRAM, second),
        "fragment_overlap": bytes([0]) + block(DATAGRAM, first)
        + block(DATAGRAM, ip(udp(3000, 69, sequence(600, 3))[296:], proto=17, ident=0x4321, frag=37)),
        "arp_request": bytes([0]) + block(FRAME, ethernet(arp(1, PEER_HW, PEER, bytes(6), STATION), 0x0806,
                                                          b"\xff" * 6)),
        "arp_reply_multihomed": bytes([MULTIHOMED]) + block(FRAME, ethernet(arp(2, PEER_HW, PEER, STATION_HW,
                                                                              bytes([10, 0, 0, 4])), 0x0806)),
        "icmp_unreachable_quotes_socket": bytes([0]) + block(DATAGRAM, unreachable) + bytes([APP, 0x04, 1]),
        "slip_echo": bytes([SLIP_LINK]) + block(SLIP, slip_encode(echo) + b"\xdb\xc0\xc0" + slip_encode(station_datagram)),
        # Socket 1 reopened to 10.0.0.7, which ARP resolves, then written.
        "arp_resolution": bytes([0]) + block(ANSWER, ethernet(arp(2, b"\x02\0\0\0\0\x07", bytes([10, 0, 0, 7]),
                                                                  STATION_HW, STATION), 0x0806))
        + bytes([APP, 0x1D, 7, APP, 0x05, 2]),
        # ... and to 192.168.5.1 through the gateway.
        "arp_gateway": bytes([GATEWAY]) + block(ANSWER, ethernet(arp(2, b"\x02\0\0\0\0\xfe", bytes([10, 0, 0, 254]),
                                                                       STATION_HW, STATION), 0x0806))
        + bytes([APP, 0x3D, 5, APP, 0x05, 2]),
        "unconfigured_udp": bytes([UNCONFIGURED]) + block(DATAGRAM, udp_ip(67, 68, sequence(48),
                                                                           dst=b"\xff\xff\xff\xff")),
    }


def ip_from_text_seeds():
    """The unit tests' texts; each also reads as an address to spell."""
    texts = ["10.1.2.3", "[192.168.1.5]", " 10. 1. 2. 3", "256.257.1.2", "10.0.0.1,10.1.0.0", "255.255.255",
             "1..2.3", "99999999999999999999.0.0.1", "host.example", "10.0.0.1x"]
    return {"text_%d" % i: t.encode() for i, t in enumerate(texts)}


def receive_path_tcp_seeds():
    """Connections 0 (listening on 23), 1 (SYN sent from 1024 to 80), 2 (established on 21 with 4002, its line of
    11 bytes unacknowledged) and 3 (on 25 with 4003, closed with its line unacknowledged: EST-CLOSING, the FIN
    goes once the line is), reached with numbers relative to each connection's. Relative numbers count from
    where the connection stands when the segment arrives: sequence 0 is the next byte it expects, 0xFFFFFFFF
    the peer's FIN again once taken; acknowledgement 0 the oldest byte not yet acknowledged, so with nothing
    queued 1 acknowledges the FIN."""
    mss = b"\x02\x04\x02\x00"
    # What the station sent on connection 2, quoted back by an ICMP error.
    sent_on_2 = ip(tcp(21, 4002, 0x10000, 5001, ACK, src=STATION, dst=PEER)[:8], proto=6, src=STATION, dst=PEER,
                   total=40)
    return {
        "tcp_passive_open": bytes([0]) + block(DATAGRAM | FIXED, tcp_ip(4000, 23, 7000, 0, SYN, options=mss))
        + relative(4000, 23, 0, 1, ACK, ident=0x2001) + relative(4000, 23, 0, 1, ACK | PSH, b"GET /\r\n", ident=0x2002)
        + bytes([APP, TCP_APP | 0x00, 0, APP, TCP_APP | 0x04, 2])
        + relative(4000, 23, 0, 17, ACK | FIN, ident=0x2003) + bytes([APP, TCP_APP | 0x08, 0]),
        "tcp_active_open": bytes([0]) + relative(80, 1024, 9000, 1, SYN | ACK, options=mss)
        + bytes([APP, TCP_APP | 0x05, 3]) + relative(80, 1024, 0, 25, ACK | PSH, b"HTTP/1.0 200\r\n", ident=0x2001),
        "tcp_out_of_order": bytes([0]) + relative(4002, 21, 10, 11, ACK, b"world", ident=0x2001)
        + relative(4002, 21, 20, 11, ACK, b"again", ident=0x2002)
        + relative(4002, 21, 0, 11, ACK, b"hello", ident=0x2003) + relative(4002, 21, 5, 11, ACK, b"there", ident=0x2004)
        + bytes([APP, TCP_APP | 0x02, 0]),
        # The station closes first: the line acknowledged lets the FIN go (FIN-WAIT-1), its acknowledgement
        # carries data (FIN-WAIT-2), more data, the peer's FIN with data (TIME-WAIT), that FIN again (CLOSED);
        # then the application reads what came.
        "tcp_fin_wait": bytes([0]) + relative(4003, 25, 0, 11, ACK, ident=0x2001)
        + relative(4003, 25, 0, 1, ACK, b"bye", ident=0x2002) + relative(4003, 25, 0, 0, ACK, b"more", ident=0x2003)
        + relative(4003, 25, 0, 0, ACK | FIN, b"end", ident=0x2004)
        + relative(4003, 25, 0xFFFFFFFF, 0, ACK | FIN, ident=0x2005) + bytes([APP, TCP_APP | 0x03, 0]),
        # Both close at once: the peer's FIN crosses ours (CLOSING), then acknowledges it (TIME-WAIT), which
        # ends two seconds on.
        "tcp_simultaneous_close": bytes([0]) + relative(4003, 25, 0, 11, ACK, ident=0x2001)
        + relative(4003, 25, 0, 0, ACK | FIN, b"bye", ident=0x2002) + relative(4003, 25, 0, 1, ACK, ident=0x2003)
        + bytes([TIME, 0x00, 0x40, POLL]),
        # The peer closes first, acknowledging the line: our FIN follows on the timer (LAST-ACK), and its
        # acknowledgement ends the connection.
        "tcp_close_wait": bytes([0]) + relative(4002, 21, 0, 11, ACK | FIN, ident=0x2001)
        + bytes([TIME, 0x00, 0x14, POLL]) + relative(4002, 21, 0, 1, ACK, ident=0x2002),
        # The peer closes with the line still unacknowledged: line and FIN go again, the peer acknowledges
        # part of the line, sends its FIN again, then acknowledges the rest and our FIN at once.
        "tcp_last_ack_data": bytes([0]) + relative(4002, 21, 0, 0, ACK | FIN, ident=0x2001)
        + bytes([TIME, 0x00, 0x14, POLL]) + relative(4002, 21, 0, 5, ACK, ident=0x2002)
        + relative(4002, 21, 0xFFFFFFFF, 0, ACK | FIN, ident=0x2003) + relative(4002, 21, 0, 7, ACK, ident=0x2004),
        "tcp_reset": bytes([0]) + relative(4002, 21, 0, 0, RST, ident=0x2001)
        + block(DATAGRAM | FIXED, tcp_ip(4005, 99, 1, 0, SYN, ident=0x2002)),
        "tcp_retransmit": bytes([0]) + bytes([APP, TCP_APP | 0x06, 60, TIME, 0x00, 0x30, POLL, TIME, 0x00, 0x60, POLL])
        + relative(4002, 21, 0, 500, ACK, ident=0x2001),
        "tcp_icmp_unreachable": bytes([0]) + block(DATAGRAM, ip(icmp(3, 1, b"\0\0\0\0", sent_on_2)))
        + block(DATAGRAM, ip(icmp(4, 0, b"\0\0\0\0", sent_on_2), ident=0x1235))
        + block(DATAGRAM, ip(icmp(5, 1, bytes([10, 0, 0, 9]), sent_on_2), ident=0x1236)),
    }


def dns_name(text):
    return b"".join(bytes([len(p)]) + p.encode() for p in text.split(".") if p) + b"\0"


def dns_reply(answers, rcode=0, ident=0xF001, question="host.example.com", flags=0x8180):
    header = struct.pack("!HHHHHH", ident, flags | rcode, 1, len(answers), 0, 0)
    return header + dns_name(question) + struct.pack("!HH", 1, 1) + b"".join(answers)


def dns_record(kind, data, name=b"\xc0\x0c", ttl=300):
    return name + struct.pack("!HHIH", kind, 1, ttl, len(data)) + data


def dns_reply_seeds():
    """Choices byte (bit 0 ask for A records, bit 5 decode at the question, bit 7 also through the station's
    resolver), then the reply."""
    a = dns_record(1, bytes([10, 0, 0, 9]))
    cname = dns_record(5, dns_name("alias.example.com"))
    pointer_to_cname = dns_record(1, bytes([10, 0, 0, 10]), name=b"\xc0\x2e")
    return {
        "answer": bytes([0xA1]) + dns_reply([a]),
        "cname_then_answer": bytes([0xA1]) + dns_reply([cname, pointer_to_cname]),
        "name_error": bytes([0x81]) + dns_reply([], rcode=3),
        "pointer_loop": bytes([0x21]) + dns_reply([dns_record(1, bytes(4), name=b"\xc0\x22")])[:34]
        + b"\xc0\x22",
        "record_past_end": bytes([0x81]) + dns_reply([a])[:-2],
        "wrong_identifier_text": bytes([0x01]) + b"host.example.com",
        "short_address": bytes([0xA1]) + dns_reply([dns_record(1, bytes([10, 0]))]),
    }


def bootp_reply(yiaddr, options, xid=b"\0\0\0\0"):
    """A BOOTP reply from the server (the harness puts the request's identifier in)."""
    header = bytes([2, 1, 6, 0]) + xid + bytes(4) + bytes(4) + bytes(yiaddr) + bytes([10, 0, 0, 1]) + bytes(4)
    header += STATION_HW + bytes(10) + bytes(64) + bytes(128)
    body = header + bytes([99, 130, 83, 99]) + b"".join(bytes([code, len(data)]) + data for code, data in options)
    return (body + b"\xff").ljust(300, b"\0")


def dhcp_exchange_seeds():
    """Choices byte, then the replies the server gives in turn."""
    address = [10, 0, 0, 2]
    server = (54, bytes([10, 0, 0, 1]))
    offer = bootp_reply(address, [(53, b"\x02"), server, (1, bytes([255, 255, 255, 0]))])
    ack = bootp_reply(address, [(53, b"\x05"), server, (1, bytes([255, 255, 255, 0])), (3, bytes([10, 0, 0, 254])),
                                (6, bytes([10, 0, 0, 1, 10, 0, 0, 3])), (12, b"station.example.com"), (59, struct.pack("!I", 600))])
    renewed = bootp_reply(address, [(53, b"\x05"), (59, struct.pack("!I", 1200))])
    nak = bootp_reply(address, [(53, b"\x06")])
    return {
        "plain_bootp": bytes([0]) + block(0x0, bootp_reply(address, [(1, bytes([255, 255, 0, 0]))]))[1:],
        "dhcp_exchange": bytes([0]) + b"".join(block(0, m)[1:] for m in (offer, ack, renewed)),
        "dhcp_nak_at_renewal": bytes([0]) + b"".join(block(0, m)[1:] for m in (offer, ack, nak)),
        "dhcp_options_cut": bytes([4]) + b"".join(block(0, m)[1:] for m in (offer, ack[:250])),
        "zero_address": bytes([0]) + block(0, bootp_reply([0, 0, 0, 0], [(53, b"\x02")]))[1:],
    }


def config_file_seeds():
    """LUMBRA.CFG, A.CFG and SUB\\B.CFG, separated by NUL bytes."""
    every_keyword = "\r\n".join([
        "# every keyword once", "MY_IP=10.0.0.2", "NETMASK = 255.255.255.0", "GATEWAY=10.0.0.254,192.168.0.0",
        "NAMESERVER=10.0.0.1", "COOKIE=10.0.0.1", 'DOMAINSLIST="example.com ; not a comment"',
        "HOSTNAME=station", "SOCKDELAY=20", "ETHIP=52:54:00:12:34:56,10.0.0.7", "MSS=1400", "BOOTP=10.0.0.1",
        "BOOTPTO=10", "DOMAINTO=5", "INACTIVE=600", "MULTIHOMES=2", "DATATIMEOUT=60", "PRINT=hello",
        "USERKEY=whatever", ""])
    return {
        "every_keyword": every_keyword.encode(),
        # (one INCLUDE an input at most: see fans_out in config_file.cpp)
        "include_cycle": b"IP=10.0.0.2\nINCLUDE=C:\\LUMBRA.CFG\nMSS=900\n",
        "include_below": b"INCLUDE=SUB\\B.CFG\n\0\0MSS=900\n",
        "include_missing": b"INCLUDE=?NONE.CFG\n",
        "include_required_missing": b"INCLUDE=NONE.CFG\n",
        "host_names": b"NAMESERVER=10.0.0.1\nIP=station.example\nGATEWAY=router\nBOOTP=server\n",
        "bootp_and_long": b"IP=BOOTP\n" + b"HOSTNAME=" + b"x" * 120 + b"\nDOMAINSLIST=" + b"d." * 60 + b"\n",
        "quotes_and_comments": b'HOSTNAME="a # b" ; trailing\r\n; whole line\n  MSS  =  "5 7 6"\nNO_VALUE=\n=NO_KEY\nLAST=noeol',
    }


# The seeds seeds_from_captures.py writes begin with this; each script
# replaces its own only. Inputs of findings, kept as regression seeds,
# begin with FOUND and neither script touches them.
CAPTURED = "capture_"
FOUND = "found_"


def write(name, seeds, prefix=""):
    """Replaces the seeds of target `name` whose names begin with `prefix`
    (with none: those not of the captures)."""
    directory = os.path.join(HERE, name)
    os.makedirs(directory, exist_ok=True)
    for old in os.listdir(directory):
        if old.startswith(FOUND):
            continue
        if old.startswith(prefix) if prefix else not old.startswith(CAPTURED):
            os.remove(os.path.join(directory, old))
    for seed, data in seeds.items():
        with open(os.path.join(directory, seed), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("receive_path", {**receive_path_seeds(), **receive_path_tcp_seeds()})
    write("ip_from_text", ip_from_text_seeds())
    write("dns_reply", dns_reply_seeds())
    write("dhcp_exchange", dhcp_exchange_seeds())
    write("config_file", config_file_seeds())
