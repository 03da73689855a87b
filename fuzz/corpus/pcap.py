"""Classic pcap files (the format PC_PCAP writes), read and written: a
24-byte file header, then a 16-byte header and the bytes of each frame.
Either byte order is read; files are written in little-endian order, with
the link type they came with."""
import struct

MAGIC = 0xA1B2C3D4
LINKTYPE_ETHERNET = 1
LINKTYPE_RAW_IP = 101


class Frame:
    def __init__(self, seconds, microseconds, data):
        self.seconds = seconds
        self.microseconds = microseconds
        self.data = data

    @property
    def time(self):
        return self.seconds + self.microseconds / 1e6


def read(path):
    """The link type and the frames of a capture."""
    with open(path, "rb") as f:
        content = f.read()
    if len(content) < 24:
        raise ValueError("%s: not a pcap file" % path)
    for order in "<>":
        if struct.unpack(order + "I", content[:4])[0] == MAGIC:
            break
    else:
        raise ValueError("%s: not a pcap file (or one with nanosecond stamps)" % path)
    linktype = struct.unpack(order + "I", content[20:24])[0]
    frames, at = [], 24
    while at + 16 <= len(content):
        seconds, microseconds, captured, _ = struct.unpack(order + "IIII", content[at:at + 16])
        at += 16
        frames.append(Frame(seconds, microseconds, content[at:at + captured]))
        at += captured
    return linktype, frames


def write(path, linktype, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", MAGIC, 2, 4, 0, 0, 65535, linktype))
        for frame in frames:
            f.write(struct.pack("<IIII", frame.seconds, frame.microseconds, len(frame.data), len(frame.data)))
            f.write(frame.data)
