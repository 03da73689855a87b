#!/usr/bin/python3
"""TCP throughput of the stack against Linux, each way, over tap and slirp.

  sudo bench/tcp_throughput.py BUILD_DIR [MEGABYTES] [IDLE_MODES]

TCPSTATION (tests/tcp) serves discard (Linux -> station) and a byte source
(station -> Linux). For each link the figures are set next to two anchors
measured in the same run:
  - the bound of the stack's design: a 2048-byte window per round trip,
    with the round trip measured by one-byte echoes through the same link
    (over tap ping's round trip, which the stack answers in its poll, is
    printed too);
  - Linux to Linux over the same kind of link: a veth pair between two
    namespaces for tap, the loopback device for slirp's host side.
The station's CPU time per megabyte comes from /proc. IDLE_MODES is a
comma-separated list of PC_IDLE values (default halt,spin).
"""
import ctypes
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

WINDOW = 2048
LIBC = ctypes.CDLL("libc.so.6", use_errno=True)
CHUNK = 65536


def sh(command, check=True):
    return subprocess.run(command, shell=True, check=check, capture_output=True, text=True)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def send_bytes(address, count):
    s = socket.create_connection(address, timeout=600)
    block = bytes(CHUNK)
    start = time.monotonic()
    left = count
    while left > 0:
        left -= s.send(block[:min(CHUNK, left)])
    s.shutdown(socket.SHUT_WR)
    while s.recv(CHUNK):
        pass
    elapsed = time.monotonic() - start
    s.close()
    return elapsed


def receive_bytes(address, count):
    s = socket.create_connection(address, timeout=600)
    start = time.monotonic()
    got = 0
    while got < count:
        chunk = s.recv(CHUNK)
        if not chunk:
            break
        got += len(chunk)
    elapsed = time.monotonic() - start
    s.close()
    if got != count:
        raise RuntimeError(f"received {got} of {count} bytes")
    return elapsed


def echo_round_trip(address, rounds=20):
    s = socket.create_connection(address, timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(b"x")
    s.recv(1)
    start = time.monotonic()
    for _ in range(rounds):
        s.sendall(b"x")
        s.recv(1)
    elapsed = (time.monotonic() - start) / rounds
    s.close()
    return elapsed


def in_netns(ns):
    """Runs the calling thread's sockets in namespace `ns` from now on."""
    fd = os.open(f"/run/netns/{ns}", os.O_RDONLY)
    if LIBC.setns(fd, 0) != 0:
        raise OSError(ctypes.get_errno(), f"setns {ns}")
    os.close(fd)


class Station:
    def __init__(self, build, env, address, count, netns=None):
        prefix = f"ip netns exec {netns} " if netns else ""
        command = f"exec {prefix}{build}/bin/tcpstation serve {address} {count}"
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command, shell=True, env={**os.environ, **env},
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def saw(self, text, seconds=10):
        """Waits for `text` on the station's screen: the figures count only
        when the station itself reports the bytes."""
        for _ in range(seconds * 10):
            self.log.seek(0)
            if text.encode() in self.log.read():
                return
            time.sleep(0.1)
        raise RuntimeError(f"the station did not report: {text}")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def linux_server(ns_or_none, host, port, count, ready):
    """A Linux discard+source server: the first connection is drained, the
    second sent `count` bytes."""
    if ns_or_none:
        in_netns(ns_or_none)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(2)
    ready.set()
    c, _ = server.accept()
    while c.recv(CHUNK):
        pass
    c.close()
    c, _ = server.accept()
    block = bytes(CHUNK)
    left = count
    while left > 0:
        left -= c.send(block[:min(CHUNK, left)])
    c.close()
    server.close()


def linux_pair(ns_client, ns_server, host, count):
    ready = threading.Event()
    t = threading.Thread(target=linux_server, args=(ns_server, host, 5009, count, ready))
    t.start()
    ready.wait()
    result = {}

    def client():
        if ns_client:
            in_netns(ns_client)
        result["in"] = send_bytes((host, 5009), count)
        result["out"] = receive_bytes((host, 5009), count)
    c = threading.Thread(target=client)
    c.start()
    c.join()
    t.join()
    return result["in"], result["out"]


def report(link, mode, count, rtt, t_in, t_out, cpu_in, cpu_out, anchor_in, anchor_out):
    mb = count / 1e6
    bound = WINDOW / rtt
    print(f"{link:5} {mode:5} one-byte echo round trip {rtt * 1e3:7.3f} ms, design bound {bound / 1e3:9.1f} kB/s")
    for name, t, cpu, anchor in (("Linux->station", t_in, cpu_in, anchor_in),
                                 ("station->Linux", t_out, cpu_out, anchor_out)):
        rate = count / t
        linux = count / anchor
        print(f"      {name}: {rate / 1e3:9.1f} kB/s  = {rate / bound:6.3f} x bound, "
              f"{rate / linux:7.4f} x Linux-Linux ({linux / 1e6:8.1f} MB/s); "
              f"station CPU {cpu / mb * 1e3:7.1f} ms/MB")


def bench_tap(build, count, modes):
    ns, ns2, tap = "tcpbench", "tcpbench2", "tcpbenchtap"
    sh(f"ip netns del {ns}", check=False)
    sh(f"ip netns del {ns2}", check=False)
    sh(f"ip netns add {ns} && ip netns add {ns2}")
    try:
        sh(f"ip netns exec {ns} sh -c 'ip link set lo up; ip tuntap add {tap} mode tap; "
           f"ip addr add 10.199.5.1/24 dev {tap}; ip link set {tap} up'")
        # The Linux anchor: a veth pair between the two namespaces.
        sh(f"ip link add tcpbv0 netns {ns} type veth peer name tcpbv1 netns {ns2}")
        sh(f"ip netns exec {ns} sh -c 'ip addr add 10.199.6.1/24 dev tcpbv0; ip link set tcpbv0 up'")
        sh(f"ip netns exec {ns2} sh -c 'ip link set lo up; ip addr add 10.199.6.2/24 dev tcpbv1; "
           f"ip link set tcpbv1 up'")
        anchor_in, anchor_out = linux_pair(ns, ns2, "10.199.6.2", count)
        for mode in modes:
            station = Station(build, {"PC_IDLE": mode, "PC_NET": f"tap:{tap}", "PC_DISPLAY": "headless",
                                      "PC_COM1": "none", "PC_COM2": "none", "PC_COM3": "none"},
                              "10.199.5.2", count, netns=ns)
            try:
                time.sleep(1.0)
                result = {}

                def run():
                    in_netns(ns)
                    ping = sh(f"ip netns exec {ns} ping -c 20 -i 0.05 -q 10.199.5.2").stdout
                    ping_ms = float(ping.rsplit("=", 1)[1].split("/")[1])
                    print(f"tap   {mode:5} ping round trip {ping_ms:.3f} ms: bound {WINDOW / ping_ms:.1f} kB/s")
                    result["rtt"] = echo_round_trip(("10.199.5.2", 7))
                    c0 = station.cpu()
                    result["in"] = send_bytes(("10.199.5.2", 9), count)
                    c1 = station.cpu()
                    station.saw(f"discard: {count} bytes")
                    result["out"] = receive_bytes(("10.199.5.2", 19), count)
                    c2 = station.cpu()
                    station.saw(f"source: {count} bytes sent")
                    result["cpu"] = (c1 - c0, c2 - c1)
                t = threading.Thread(target=run)
                t.start()
                t.join()
                report("tap", mode, count, result["rtt"], result["in"], result["out"], *result["cpu"],
                       anchor_in, anchor_out)
            finally:
                station.stop()
    finally:
        sh(f"ip netns del {ns}", check=False)
        sh(f"ip netns del {ns2}", check=False)


def bench_slirp(build, count, modes):
    anchor_in, anchor_out = linux_pair(None, None, "127.0.0.1", count)
    for mode in modes:
        forwards = "tcp:127.0.0.1:15007-:7,tcp:127.0.0.1:15009-:9,tcp:127.0.0.1:15019-:19"
        station = Station(build, {"PC_IDLE": mode, "PC_NET": "slirp", "PC_HOSTFWD": forwards,
                                  "PC_DISPLAY": "headless", "PC_COM1": "none", "PC_COM2": "none",
                                  "PC_COM3": "none"},
                          "10.0.2.15/24/10.0.2.2", count)
        try:
            time.sleep(1.0)
            rtt = echo_round_trip(("127.0.0.1", 15007))
            c0 = station.cpu()
            t_in = send_bytes(("127.0.0.1", 15009), count)
            c1 = station.cpu()
            station.saw(f"discard: {count} bytes")
            t_out = receive_bytes(("127.0.0.1", 15019), count)
            c2 = station.cpu()
            station.saw(f"source: {count} bytes sent")
            report("slirp", mode, count, rtt, t_in, t_out, c1 - c0, c2 - c1, anchor_in, anchor_out)
        finally:
            station.stop()


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    count = int(float(argv[2] if len(argv) > 2 else 10) * 1e6)
    modes = (argv[3] if len(argv) > 3 else "halt,spin").split(",")
    if os.geteuid() != 0:
        print("tcp_throughput: needs root for network namespaces and TAP devices; skipped")
        return 0
    print(f"TCP throughput, {count / 1e6:.1f} MB each way")
    bench_tap(build, count, modes)
    bench_slirp(build, count, modes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
