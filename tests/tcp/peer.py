#!/usr/bin/python3
"""Linux's side of the TCP end-to-end tests: clients of the test station's
services, and crafted segments from scapy.

  peer.py echo HOST PORT BYTES           send BYTES random bytes, check the echo, close
  peer.py source HOST PORT BYTES         take the station's pattern until it closes
  peer.py reset HOST PORT                send a little, then end with a reset
  peer.py crafted IFACE HOST PORT        bad checksum, data beyond the window, RSTs
Each prints one line of figures and exits 0 when the check held.
"""
import os
import select
import socket
import struct
import sys
import time


def pattern(n):
    return bytes(((i * 7 + (i >> 11)) & 0xFF) for i in range(n))


def take(s, into, most=65536):
    """Appends what the socket has (up to `most` bytes) to `into`; False
    once the other side has closed."""
    chunk = s.recv(most)
    into += chunk
    return bool(chunk)


def close_and_report(s, start, what):
    """Closes the connection and prints `what` with the seconds since `start`."""
    elapsed = time.monotonic() - start
    s.close()
    print(f"{what} in {elapsed:.3f} s")


def echo(host, port, count):
    data = os.urandom(count)
    s = socket.create_connection((host, port), timeout=10)
    s.setblocking(False)
    sent, back = 0, bytearray()
    start = time.monotonic()
    deadline = start + 120
    while len(back) < count and time.monotonic() < deadline:
        want_write = [s] if sent < count else []
        readable, writable, _ = select.select([s], want_write, [], 1.0)
        if writable:
            sent += s.send(data[sent:sent + 65536])
        if readable and not take(s, back):
            break
    close_and_report(s, start, f"echo {len(back)} of {count} bytes")
    return 0 if bytes(back) == data else 1


def source(host, port, count):
    s = socket.create_connection((host, port), timeout=30)
    got = bytearray()
    start = time.monotonic()
    while take(s, got):
        pass
    close_and_report(s, start, f"source {len(got)} bytes")
    return 0 if bytes(got) == pattern(count) else 1


def reset(host, port):
    s = socket.create_connection((host, port), timeout=10)
    s.sendall(b"before the reset")
    got = s.recv(100)
    # A zero linger time makes close send a reset instead of a FIN.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    print(f"reset after {len(got)} bytes echoed")
    return 0 if got == b"before the reset" else 1


def crafted(iface, host, port):
    from scapy.all import AsyncSniffer, Ether, IP, TCP, Raw, sendp, conf  # noqa: E402
    conf.verb = 0
    sniffer = AsyncSniffer(iface=iface, filter=f"tcp and host {host} and port {port}")
    sniffer.start()
    time.sleep(0.5)
    s = socket.create_connection((host, port), timeout=5)
    me, my_port = s.getsockname()

    def exchange(text):
        s.sendall(text)
        got = bytearray()
        while len(got) < len(text) and take(s, got, 100):
            pass
        return bytes(got)

    ok = exchange(b"first") == b"first"
    time.sleep(0.3)
    frames = sniffer.stop()
    from_station = [f for f in frames if f.haslayer(TCP) and f[IP].src == host]
    last = from_station[-1]
    station_mac, linux_mac = last[Ether].src, last[Ether].dst
    expected = last[TCP].ack          # the next byte the station wants from us
    station_seq = last[TCP].seq + len(last[TCP].payload)

    def segment(flags, seq, payload=b"", bad_sum=False):
        p = Ether(src=linux_mac, dst=station_mac) / IP(src=me, dst=host) / \
            TCP(sport=my_port, dport=port, flags=flags, seq=seq, ack=station_seq, window=8192)
        if payload:
            p = p / Raw(payload)
        if bad_sum:
            p = p.__class__(bytes(p))
            p[TCP].chksum ^= 0x5555
        sendp(p, iface=iface)

    # Segments the station must drop or ignore, each followed by an exchange
    # on the socket, whose own next bytes are then what comes back: (flags,
    # how far beyond the next expected byte, payload, bad checksum, text).
    strays = [
        # A wrong checksum, where our next bytes belong.
        ("PA", 0, b"BAD!!", True, b"after checksum"),
        # Data far beyond the window.
        ("PA", 100000, b"far away", False, b"after far data"),
        # A reset outside the window.
        ("R", 50000, b"", False, b"after stray reset"),
    ]
    for flags, beyond, payload, bad_sum, text in strays:
        segment(flags, expected + beyond, payload, bad_sum=bad_sum)
        time.sleep(0.2)
        ok = ok and exchange(text) == text
        expected += len(text)
    # A reset at the next expected byte: the connection is over, and the
    # station answers our next data with a reset of its own.
    segment("R", expected)
    time.sleep(0.3)
    refused = False
    try:
        s.sendall(b"too late")
        s.settimeout(3)
        refused = s.recv(100) == b""
    except (ConnectionResetError, BrokenPipeError):
        refused = True
    print(f"crafted: exchanges {'held' if ok else 'failed'}, after the reset {'refused' if refused else 'answered'}")
    return 0 if ok and refused else 1


def main(argv):
    command = argv[1]
    if command == "echo":
        return echo(argv[2], int(argv[3]), int(argv[4]))
    if command == "source":
        return source(argv[2], int(argv[3]), int(argv[4]))
    if command == "reset":
        return reset(argv[2], int(argv[3]))
    if command == "crafted":
        return crafted(argv[2], argv[3], int(argv[4]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
