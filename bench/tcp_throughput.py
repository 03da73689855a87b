#!/usr/bin/python3
"""TCP throughput of the stack against Linux, each way, over tap and slirp.

  sudo bench/tcp_throughput.py BUILD_DIR [MEGABYTES] [IDLE_MODES] [ROUNDS]

TCPSTATION (tests/tcp) serves discard (Linux -> station) and a byte source
(station -> Linux). Over tap the figures are set against the true bound of
the design on this link, measured in the same run: bare_window_station
(bench/) on the same TAP device, a program with no stack, no kernel and no
emulated PC that answers with the frames the design's rules make and does
nothing else. The rules that set those frames: segments of 536 bytes (the
default MSS of 576 less 40), a 2048-byte window, every segment of more
than half a segment acknowledged at once, a window update when the reader
empties the buffer, a pure acknowledgement for every acknowledgement of
part of what is in flight. So a 2048-byte window costs the host four data
frames and five answers Linux -> station, and every frame costs the host
some microseconds inside the TAP device's read or write (Linux's own TCP,
the peer's, runs inside the station's writes). The bare station and
TCPSTATION take turns, ROUNDS times (default 3), each with a fresh process,
and the median of the rounds' ratios is printed last. The bare station
waits for frames as the station does (IDLE_MODES below); sleeping, each
wait costs it the host's wake-up, and a halting TCPSTATION that finds the
next frame before it sleeps can beat it. Spinning it pays no wake-ups, so
the spinning bare station is the most the frames allow at all; with both
modes the halting station's medians are set against it as well.

Also printed, for each run:
  - the design's nominal bound, a 2048-byte window per one-byte echo round
    trip (the least of five averages of 20 echoes), which leaves out what
    the window's other frames cost the host;
  - Linux to Linux over the same kind of link (a veth pair between two
    namespaces for tap, the loopback device for slirp's host side);
  - the frames per 2048 bytes each way, from the TAP device's counters;
  - processor time per megabyte, from /proc: user (the program's own code)
    and system (the host's kernel, in the TAP reads and writes above all).
IDLE_MODES is a comma-separated list of PC_IDLE values (default halt,spin);
the bare station waits for frames in the same way (halt sleeps in poll,
spin polls without sleeping).
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cordwell"))
from cordwell_harness import in_netns, in_thread  # noqa: E402  (found through the path above)

WINDOW = 2048
CHUNK = 65536
TAP_ADDRESS = "10.199.5.2"


def sh(command, check=True):
    return subprocess.run(command, shell=True, check=check, capture_output=True, text=True)


def cpu_seconds(pid):
    """User and system processor seconds of process `pid`."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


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


def steady_round_trip(address, batches=5, rounds=20):
    """The least of several averaged one-byte echo round trips on one
    connection: on a loaded host a single average swings with the other
    work."""
    s = socket.create_connection(address, timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(b"x")
    s.recv(1)
    best = None
    for _ in range(batches):
        start = time.monotonic()
        for _ in range(rounds):
            s.sendall(b"x")
            s.recv(1)
        elapsed = (time.monotonic() - start) / rounds
        best = elapsed if best is None else min(best, elapsed)
    s.close()
    return best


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


class BareStation:
    """bare_window_station on the TAP device `tap` of namespace `ns`, at
    `address`; with `answer_file` it also answers web requests on port 80
    with that file's bytes."""

    def __init__(self, build, ns, tap, count, mode, address=TAP_ADDRESS, answer_file=None):
        extra = [answer_file] if answer_file else []
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, f"{build}/bin/bare_window_station", tap,
                                      address, str(count), mode] + extra,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        if "serving" not in self.proc.stdout.readline():
            raise RuntimeError("bare_window_station did not start")

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def saw(self, text):
        pass  # it has nothing to report: the peer's byte count stands

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Transfer:
    """One transfer's figures: rate, processor time and frames."""

    def __init__(self, count, seconds, cpu_before, cpu_after, frames_in=None, frames_out=None):
        mb = count / 1e6
        self.rate = count / seconds
        self.user_ms = (cpu_after[0] - cpu_before[0]) / mb * 1e3
        self.system_ms = (cpu_after[1] - cpu_before[1]) / mb * 1e3
        windows = count / WINDOW
        self.frames_in = frames_in / windows if frames_in is not None else None
        self.frames_out = frames_out / windows if frames_out is not None else None

    def text(self):
        frames = ""
        if self.frames_in is not None:
            frames = f", frames per 2 KB {self.frames_in:4.1f} in {self.frames_out:4.1f} out"
        return (f"{self.rate / 1e6:6.2f} MB/s, CPU {self.user_ms:5.1f} user + {self.system_ms:5.1f} system ms/MB"
                f"{frames}")


def tap_frames(ns, tap):
    """Frames the host sent to the station and took from it on `tap`."""
    out = sh(f"ip netns exec {ns} cat /sys/class/net/{tap}/statistics/tx_packets "
             f"/sys/class/net/{tap}/statistics/rx_packets").stdout.split()
    return int(out[0]), int(out[1])


def measure(server, count, address, sender, direction, ns=None, tap=None):
    """Runs one transfer through `sender` and returns its Transfer."""
    def body():
        frames_before = tap_frames(ns, tap) if tap else None
        cpu_before = server.cpu()
        seconds = sender(address, count)
        cpu_after = server.cpu()
        frames_after = tap_frames(ns, tap) if tap else None
        server.saw(f"discard: {count} bytes" if direction == "in" else f"source: {count} bytes sent")
        if not tap:
            return Transfer(count, seconds, cpu_before, cpu_after)
        return Transfer(count, seconds, cpu_before, cpu_after, frames_after[0] - frames_before[0],
                        frames_after[1] - frames_before[1])
    if ns:
        return in_thread(ns, body)
    return body()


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
        result["in"] = count / send_bytes((host, 5009), count)
        result["out"] = count / receive_bytes((host, 5009), count)
    c = threading.Thread(target=client)
    c.start()
    c.join()
    t.join()
    return result["in"], result["out"]


def station_env(mode, net):
    return {"PC_IDLE": mode, "PC_NET": net, "PC_DISPLAY": "headless",
            "PC_COM1": "none", "PC_COM2": "none", "PC_COM3": "none"}


def bench_tap(build, count, modes, rounds):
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
        linux_in, linux_out = linux_pair(ns, ns2, "10.199.6.2", count)
        print(f"tap   Linux to Linux over veth: {linux_in / 1e6:.0f} MB/s in, {linux_out / 1e6:.0f} MB/s out")
        discard, source = (TAP_ADDRESS, 9), (TAP_ADDRESS, 19)
        rates = {}  # (mode, "bare" or "station", direction): rates of the rounds
        for mode in modes:
            ratios = {"in": [], "out": []}
            for round_number in range(1, rounds + 1):
                bare = BareStation(build, ns, tap, count, mode)
                try:
                    bare_in = measure(bare, count, discard, send_bytes, "in", ns, tap)
                    bare_out = measure(bare, count, source, receive_bytes, "out", ns, tap)
                finally:
                    bare.stop()
                station = Station(build, station_env(mode, f"tap:{tap}"), TAP_ADDRESS, count, netns=ns)
                try:
                    time.sleep(1.0)
                    rtt = in_thread(ns, lambda: steady_round_trip((TAP_ADDRESS, 7)))
                    got_in = measure(station, count, discard, send_bytes, "in", ns, tap)
                    got_out = measure(station, count, source, receive_bytes, "out", ns, tap)
                finally:
                    station.stop()
                nominal = WINDOW / rtt
                print(f"tap   {mode:5} round {round_number}: one-byte echo {rtt * 1e6:6.1f} us, "
                      f"nominal bound {nominal / 1e6:6.2f} MB/s")
                for name, direction, bare_run, run in (("Linux->station", "in", bare_in, got_in),
                                                       ("station->Linux", "out", bare_out, got_out)):
                    ratio = run.rate / bare_run.rate
                    ratios[direction].append(ratio)
                    rates.setdefault((mode, "bare", direction), []).append(bare_run.rate)
                    rates.setdefault((mode, "station", direction), []).append(run.rate)
                    linux = linux_in if direction == "in" else linux_out
                    print(f"      {name}: {run.text()}")
                    print(f"        = {ratio:5.3f} x the bare station ({bare_run.text()}); "
                          f"{run.rate / nominal:5.3f} x nominal bound, {run.rate / linux:6.4f} x Linux-Linux")
            print(f"tap   {mode:5} median of {rounds} rounds: Linux->station {statistics.median(ratios['in']):5.3f} x "
                  f"the bare station, station->Linux {statistics.median(ratios['out']):5.3f} x")
        if ("halt", "station", "in") in rates and ("spin", "bare", "in") in rates:
            median = lambda key: statistics.median(rates[key])
            print("tap   halting station against the spinning bare station (medians of the rounds): " +
                  ", ".join(f"{name} {median(('halt', 'station', d)) / 1e6:.2f} / {median(('spin', 'bare', d)) / 1e6:.2f}"
                            f" MB/s = {median(('halt', 'station', d)) / median(('spin', 'bare', d)):5.3f}"
                            for name, d in (("Linux->station", "in"), ("station->Linux", "out"))))
    finally:
        sh(f"ip netns del {ns}", check=False)
        sh(f"ip netns del {ns2}", check=False)


def bench_slirp(build, count, modes):
    linux_in, linux_out = linux_pair(None, None, "127.0.0.1", count)
    print(f"slirp Linux to Linux over loopback: {linux_in / 1e6:.0f} MB/s in, {linux_out / 1e6:.0f} MB/s out")
    for mode in modes:
        forwards = "tcp:127.0.0.1:15007-:7,tcp:127.0.0.1:15009-:9,tcp:127.0.0.1:15019-:19"
        env = {**station_env(mode, "slirp"), "PC_HOSTFWD": forwards}
        station = Station(build, env, "10.0.2.15/24/10.0.2.2", count)
        try:
            time.sleep(1.0)
            rtt = steady_round_trip(("127.0.0.1", 15007))
            got_in = measure(station, count, ("127.0.0.1", 15009), send_bytes, "in")
            got_out = measure(station, count, ("127.0.0.1", 15019), receive_bytes, "out")
        finally:
            station.stop()
        # slirp answers inside the station's own send, so the window's
        # round trip is no limit there.
        nominal = WINDOW / rtt
        print(f"slirp {mode:5} one-byte echo {rtt * 1e6:6.1f} us, nominal bound {nominal / 1e6:6.2f} MB/s")
        for name, run, linux in (("Linux->station", got_in, linux_in), ("station->Linux", got_out, linux_out)):
            print(f"      {name}: {run.text()} = {run.rate / nominal:5.3f} x nominal bound, "
                  f"{run.rate / linux:6.4f} x Linux-Linux")


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    count = int(float(argv[2] if len(argv) > 2 else 10) * 1e6)
    modes = (argv[3] if len(argv) > 3 else "halt,spin").split(",")
    rounds = int(argv[4]) if len(argv) > 4 else 3
    if os.geteuid() != 0:
        print("tcp_throughput: needs root for network namespaces and TAP devices; skipped")
        return 0
    congestion = open("/proc/sys/net/ipv4/tcp_congestion_control").read().strip()
    load = open("/proc/loadavg").read().split()[0]
    print(f"TCP throughput, {count / 1e6:.1f} MB each way; Linux's congestion control {congestion}, "
          f"load average {load}")
    bench_tap(build, count, modes, rounds)
    bench_slirp(build, count, modes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
