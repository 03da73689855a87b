#!/usr/bin/python3
# Crafted packets for the station: damaged and malformed headers, fragments
# in every order, ICMP errors quoting its sockets. Echo requests that must be
# answered carry identifiers 0x40xx, those that must not 0x50xx; the script
# watches the replies and exits 1 when the station answered wrongly.
#
# usage: barrage.py IFACE STATION_MAC STATION_IP OWN_IP
import struct
import sys
import time

from scapy.all import ICMP, IP, UDP, AsyncSniffer, Ether, Raw, conf, fragment, sendp

conf.verb = 0
iface, station_mac, station, me = sys.argv[1:5]


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def with_header_checksum(packet, covered=None):
    """Raw IP bytes with the header checksum recomputed over `covered` bytes."""
    data = bytearray(packet)
    header = covered if covered is not None else (data[0] & 15) * 4
    data[10:12] = b"\0\0"
    data[10:12] = struct.pack("!H", checksum(bytes(data[:header])))
    return bytes(data)


def frame(ip_bytes):
    return Ether(dst=station_mac, type=0x0800) / Raw(load=ip_bytes)


def echo(ident, size=32, **fields):
    return IP(dst=station, src=me, **fields) / ICMP(type=8, id=ident, seq=1) / Raw(load=bytes(range(256)) * (size // 256) + bytes(size % 256))


def with_total_length(ident, total, keep=None):
    """Raw bytes of echo request `ident` whose IP total length says `total`,
    cut to the first `keep` bytes, the header checksum made right again."""
    data = bytearray(bytes(echo(ident)))
    data[2:4] = struct.pack("!H", total)
    return with_header_checksum(data[:keep])


frames = []
must_answer = set()
must_not_answer = set()

# Damaged checksums.
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me, chksum=0x1234) / ICMP(type=8, id=0x5001))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / ICMP(type=8, id=0x5002, chksum=0x1234))
must_not_answer |= {0x5001, 0x5002}

# Malformed headers.
good = bytes(echo(0x5003))
short_header = bytearray(good)
short_header[0] = 0x44
frames.append(frame(with_header_checksum(short_header, 16)))
frames.append(frame(with_total_length(0x5004, 2000)))  # longer than the frame
frames.append(frame(with_total_length(0x5005, 100, keep=30)))  # cut short
frames.append(frame(with_total_length(0x5006, 24, keep=24)))  # too short for ICMP
frames.append(frame(with_total_length(0x5007, 12)))  # shorter than the header
must_not_answer |= {0x5003, 0x5004, 0x5005, 0x5006, 0x5007}

# UDP: a length beyond the packet, and a damaged checksum.
bad_length = bytearray(bytes(IP(dst=station, src=me) / UDP(sport=5000, dport=7000) / Raw(load=b"abc")))
bad_length[24:26] = struct.pack("!H", 400)
frames.append(frame(bytes(bad_length)))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / UDP(sport=5000, dport=7000, chksum=0x1234) / Raw(load=b"abc"))

# Fragments: reversed with duplicates, overlapping, and one with options.
pieces = fragment(echo(0x4001, 1000, id=0x0A01), fragsize=400)
frames += [Ether(dst=station_mac) / p for p in reversed(pieces)]
frames += [Ether(dst=station_mac) / pieces[1]]
must_answer.add(0x4001)

whole = bytes(echo(0x4002, 600, id=0x0A02)[ICMP])
first = IP(dst=station, src=me, id=0x0A02, proto=1, flags="MF", frag=0) / Raw(load=whole[:304])
middle = IP(dst=station, src=me, id=0x0A02, proto=1, flags="MF", frag=16) / Raw(load=whole[128:456])
last = IP(dst=station, src=me, id=0x0A02, proto=1, frag=48) / Raw(load=whole[384:])
frames += [Ether(dst=station_mac) / p for p in (middle, last, first)]
must_answer.add(0x4002)

with_options = fragment(echo(0x4003, 700, id=0x0A03, options=[b"\x01\x01\x01\x01"]), fragsize=320)
frames += [Ether(dst=station_mac) / p for p in with_options]
must_answer.add(0x4003)

# A fragment that would end beyond the station's buffer, behind a first one.
big = bytes(echo(0x5008, 1400, id=0x0B01)[ICMP])
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me, id=0x0B01, proto=1, flags="MF", frag=0) / Raw(load=big[:800]))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me, id=0x0B01, proto=1, frag=200) / Raw(load=big[800:1200]))
must_not_answer.add(0x5008)

# A More-Fragments piece whose length is not a multiple of 8, and five
# datagrams begun at once.
odd = bytes(echo(0x5009, 100, id=0x0B02)[ICMP])
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me, id=0x0B02, proto=1, flags="MF") / Raw(load=odd[:44]))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me, id=0x0B02, proto=1, frag=6) / Raw(load=odd[48:]))
for n in range(5):
    frames.append(Ether(dst=station_mac) / IP(dst=station, src=me, id=0x0C00 + n, proto=17, flags="MF") / Raw(load=bytes(64)))
must_not_answer.add(0x5009)

# ICMP errors quoting the station's sockets: Port Unreachable for its socket
# 7002 -> 7003 (which closes it), a quote too short to read, and kinds that
# concern only TCP.
quoted = bytes(IP(src=station, dst=me) / UDP(sport=7002, dport=7003) / Raw(load=b"12345678"))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / ICMP(type=3, code=3) / Raw(load=quoted[:28]))
quoted_echo = bytes(IP(src=station, dst=me) / UDP(sport=7000, dport=5000) / Raw(load=b"12345678"))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / ICMP(type=3, code=3) / Raw(load=quoted_echo[:22]))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / ICMP(type=11, code=0) / Raw(load=quoted[:28]))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / ICMP(type=5, code=1, gw=me) / Raw(load=quoted[:28]))
frames.append(Ether(dst=station_mac) / IP(dst=station, src=me) / ICMP(type=4) / Raw(load=b"\x45"))

# ARP that is not IPv4 over Ethernet.
frames.append(Ether(dst="ff:ff:ff:ff:ff:ff", type=0x0806) / Raw(load=b"\x00\x06\x08\x00\x06\x04\x00\x01" + bytes(20)))

replies = AsyncSniffer(iface=iface, filter="icmp and src host %s" % station, store=True)
replies.start()
time.sleep(0.5)
sendp(frames, iface=iface, inter=0.002)
time.sleep(2)
replies.stop()

answered = {p[ICMP].id for p in replies.results if ICMP in p and p[ICMP].type == 0}
ok = True
for ident in sorted(must_answer):
    if ident not in answered:
        print("no reply to echo %#x" % ident)
        ok = False
for ident in sorted(must_not_answer & answered):
    print("echo %#x should not have been answered" % ident)
    ok = False
print("answered:", sorted("%#x" % i for i in answered))
sys.exit(0 if ok else 1)
