#!/usr/bin/env python3
"""Copies a capture, keeping only its first FIRST and last LAST frames when
it holds more (a megabyte's transfer keeps its opening and its close), and
wherever they lie the IPv4 frames to or from any UDP PORT given:

    trim_capture.py IN OUT [FIRST LAST [PORT...]]"""
import struct
import sys

import pcap


def udp_ports(frame, linktype):
    """The UDP ports of an unfragmented IPv4 datagram in a frame, else ()."""
    ip = frame[14:] if linktype == pcap.LINKTYPE_ETHERNET else frame
    if linktype == pcap.LINKTYPE_ETHERNET and frame[12:14] != b"\x08\x00":
        return ()
    if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 17 or struct.unpack("!H", ip[6:8])[0] & 0x3FFF:
        return ()
    at = (ip[0] & 15) * 4
    return struct.unpack("!HH", ip[at:at + 4]) if len(ip) >= at + 4 else ()


def main(argv):
    if len(argv) < 3 or len(argv) == 4:
        print(__doc__, file=sys.stderr)
        return 2
    linktype, frames = pcap.read(argv[1])
    if len(argv) >= 5:
        first, last = int(argv[3]), int(argv[4])
        ports = {int(p) for p in argv[5:]}
        if len(frames) > first + last:
            frames = [f for i, f in enumerate(frames)
                      if i < first or i >= len(frames) - last or ports & set(udp_ports(f.data, linktype))]
    pcap.write(argv[2], linktype, frames)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
