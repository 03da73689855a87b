#!/usr/bin/python3
"""CORDWELL's web server against busybox httpd, over tap and slirp.

  sudo bench/web_bench.py BUILD_DIR [REQUESTS] [ROUNDS]

For each link, ab (apache2-utils) asks for the index page (with its SSI
variables) and a 20 KB static file, with 1 and 5 concurrent clients, first
from CORDWELL and then from busybox httpd serving the same bytes (the index
as CORDWELL rendered it) over the same kind of link in the same run: a veth
pair between two namespaces for tap, the loopback device for slirp's host
side. Printed: requests per second and the 99th percentile of the time per
request, with the ratios CORDWELL / busybox. For the static file also the
ratio to the stack's own bound. Over tap that bound is measured in the
same run, as bench/tcp_throughput.py measures it: bench/bare_window_station,
no stack, kernel or emulated PC, answers on the same TAP device with the
frames the stack's rules make (536-byte segments, a 2048-byte send
buffer, a congestion window that starts at one segment on every new
connection and grows by one after that many segments and one more, a
window update when the request has been read), sending the very bytes of
CORDWELL's answer (head and file) once the request's head has come. The
two take turns, ROUNDS times (default 3), each with a fresh process, and
curl fetches the file from each 40 times. Timed on the wire, from the
kernel's stamps on the frames crossing the TAP device (a packet socket read
only between the fetches): the body, from the answer's first data segment
to its last (the figure the goal names), and the whole exchange, from the
client's SYN to the station's FIN; and as curl reports them: the body from
its first byte to its last, the whole from its start. Each is the median of
the 40 fetches; the medians of the rounds' ratios are printed last. curl's
body follows the moment curl is scheduled to read the first segment, and
on this host that is often well after it arrived. The first byte of
CORDWELL's answer is its status line, which goes before the file is
opened: the body counts the open. Also printed, over both links,
the nominal bound: the 2048-byte window per round trip of a one-byte echo
of TCPSTATION through the same link, so the nominal time of one file is
its bytes / (2048 / round trip). A window costs the host more than the
echo's two frames (four segments out and Linux's acknowledgements in, each
a TAP write or read), so no sender of these frames reaches the nominal
bound; over slirp there is no bare station (slirp answers inside the
station's own writes).
"""
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tcp_throughput import WINDOW, BareStation, Station, sh, steady_round_trip  # noqa: E402
from cordwell_harness import in_thread  # noqa: E402  (its folder is on the path through tcp_throughput)

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "..", "terminal", "defaults", "web")
STATIC_BYTES = 20 * 1024
CONFIG = "[com1]\nspeed=9600\n[settings]\nuserid=admin\npassword=bench\n"


def make_run_directory(network_lines):
    run = tempfile.mkdtemp(prefix="web-bench-")
    shutil.copytree(PAGES, os.path.join(run, "web"))
    with open(os.path.join(run, "web", "static.gif"), "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(STATIC_BYTES)))
    with open(os.path.join(run, "TCP.CFG"), "w") as f:
        f.write(network_lines + CONFIG)
    return run


class Cordwell:
    def __init__(self, build, run, env, netns=None):
        prefix = ["ip", "netns", "exec", netns] if netns else []
        self.log = tempfile.TemporaryFile()
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("PC_")}
        full_env.update({"PC_DRIVE_C": run, "PC_DISPLAY": "headless", "PC_COM1": "none", "PC_COM2": "none",
                         "PC_COM3": "none", "PC_COM4": "none"})
        full_env.update(env)
        self.proc = subprocess.Popen(prefix + [os.path.join(build, "bin", "cordwell")], cwd=run, env=full_env,
                                     stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT)
        time.sleep(2.0)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def fetch_body(url, netns=None):
    prefix = ["ip", "netns", "exec", netns] if netns else []
    out = subprocess.run(prefix + ["curl", "-s", "--max-time", "10", url], capture_output=True, check=True).stdout
    return out


def ab(url, requests, concurrency, netns=None):
    """Requests per second and the 99th percentile (ms) that ab reports."""
    prefix = ["ip", "netns", "exec", netns] if netns else []
    out = subprocess.run(prefix + ["ab", "-q", "-s", "20", "-n", str(requests), "-c", str(concurrency), url],
                         capture_output=True, text=True, timeout=300).stdout
    rate = float(re.search(r"Requests per second:\s+([0-9.]+)", out).group(1))
    p99 = float(re.search(r"^\s+99%\s+([0-9]+)", out, re.M).group(1))
    failed = int(re.search(r"Failed requests:\s+([0-9]+)", out).group(1))
    # The index changes length with its uptime and free memory; ab counts
    # those as "Length" failures. Only the others are failures.
    length = re.search(r"Length: ([0-9]+)", out)
    real_failures = failed - (int(length.group(1)) if length else 0)
    if real_failures:
        raise RuntimeError(f"ab: {real_failures} failed requests to {url}\n{out}")
    return rate, p99


class Busybox:
    def __init__(self, root, address, port, netns=None):
        prefix = ["ip", "netns", "exec", netns] if netns else []
        self.proc = subprocess.Popen(prefix + ["busybox", "httpd", "-f", "-p", f"{address}:{port}", "-h", root],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def fetch_seconds(url, netns=None, samples=40):
    """The medians, as curl reports them, of the time from the first byte of
    the answer to its last (the file's transfer without the connection's
    set-up) and of the whole exchange (connection, request, answer, close)."""
    prefix = ["ip", "netns", "exec", netns] if netns else []
    bodies, wholes = [], []
    for _ in range(samples):
        out = subprocess.run(prefix + ["curl", "-s", "-o", "/dev/null", "--max-time", "10", "-w",
                                       "%{time_starttransfer} %{time_total} %{size_download}", url],
                             capture_output=True, text=True, check=True).stdout.split()
        if int(out[2]) != STATIC_BYTES:
            raise RuntimeError(f"{url}: {out[2]} bytes of the file's {STATIC_BYTES}")
        bodies.append(float(out[1]) - float(out[0]))
        wholes.append(float(out[1]))
    return statistics.median(bodies), statistics.median(wholes)


def raw_answer(address, path):
    """Every byte of the server's answer to a GET of `path`, head and body,
    up to its close."""
    s = socket.create_connection(address, timeout=10)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {address[0]}\r\n\r\n".encode())
    chunks = []
    while chunk := s.recv(65536):
        chunks.append(chunk)
    s.close()
    return b"".join(chunks)


class WireClock:
    """The times at which the frames of connections to port 80 crossed the
    TAP device `tap` of namespace `ns`, as the kernel stamps them for a
    packet socket: for each connection the station's first and last data
    segment and its FIN, and the client's SYN. Unlike curl's figures these
    do not move with the moment curl is scheduled to read. Nobody waits on
    the socket while the frames pass (a waiting reader would be woken by
    every frame, on the station's own time): they queue, stamped, and are
    read when the figures are taken."""

    ETH_P_ALL = 0x0003
    SO_TIMESTAMPNS = 35  # also the type of the control message
    SO_RCVBUFFORCE = 33
    SOL_PACKET, PACKET_STATISTICS = 263, 6

    def __init__(self, ns, tap):
        self.connections = {}  # client port -> {"syn", "first", "last", "fin"}
        self.sock = in_thread(ns, lambda: self._open(tap))

    def _open(self, tap):
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(self.ETH_P_ALL))
        s.setsockopt(socket.SOL_SOCKET, self.SO_RCVBUFFORCE, 64 << 20)
        s.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)
        s.bind((tap, 0))
        return s

    def _drain(self):
        while True:
            try:
                frame, control, _, _ = self.sock.recvmsg(128, socket.CMSG_SPACE(16), socket.MSG_DONTWAIT)
            except BlockingIOError:
                break
            stamp = None
            for level, kind, data in control:
                if level == socket.SOL_SOCKET and kind == self.SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", data[:16])
                    stamp = seconds + nanoseconds * 1e-9
            if stamp is None or len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
                continue
            ip_length = (frame[14] & 0x0F) * 4
            total = struct.unpack("!H", frame[16:18])[0]
            tcp = frame[14 + ip_length:]
            source, destination = struct.unpack("!HH", tcp[:4])
            flags = tcp[13]
            data = total - ip_length - (tcp[12] >> 4) * 4
            if source == 80:
                c = self.connections.setdefault(destination, {})
                if data > 0:
                    c.setdefault("first", stamp)
                    c["last"] = stamp
                if flags & 0x01:
                    c.setdefault("fin", stamp)
            elif destination == 80 and flags & 0x02:
                self.connections[source] = {"syn": stamp}
        _, drops = struct.unpack("II", self.sock.getsockopt(self.SOL_PACKET, self.PACKET_STATISTICS, 8))
        if drops:
            raise RuntimeError(f"the wire clock lost {drops} frames")

    def take(self):
        """The medians of the answers' bodies (first data segment to last)
        and of the whole exchanges (SYN to the station's FIN) seen since the
        last take."""
        self._drain()
        seen, self.connections = self.connections, {}
        done = [c for c in seen.values() if {"syn", "first", "last", "fin"} <= c.keys()]
        if not done:
            raise RuntimeError("the wire clock saw no whole answer")
        return (statistics.median(c["last"] - c["first"] for c in done),
                statistics.median(c["fin"] - c["syn"] for c in done))

    def stop(self):
        self.sock.close()


def busybox_root(index_body, run):
    root = tempfile.mkdtemp(prefix="web-bench-busybox-")
    with open(os.path.join(root, "index.html"), "wb") as f:
        f.write(index_body)
    shutil.copy(os.path.join(run, "web", "static.gif"), os.path.join(root, "static.gif"))
    return root


def report(link, rtt, figures, requests):
    """The ab figures of one link, the file also against the nominal bound."""
    bound_seconds = STATIC_BYTES / (WINDOW / rtt)
    print(f"{link}: one-byte echo round trip {rtt * 1e3:.3f} ms; the 20 KB file's nominal bound "
          f"{bound_seconds * 1e3:.2f} ms ({WINDOW} bytes per round trip); {requests} requests each")
    for page in ("index", "static"):
        for c in (1, 5):
            (cw_rate, cw_p99), (bb_rate, bb_p99) = figures[(page, c, "cordwell")], figures[(page, c, "busybox")]
            line = (f"  {page:6} c={c}: CORDWELL {cw_rate:8.1f} req/s p99 {cw_p99:5.0f} ms | busybox "
                    f"{bb_rate:8.1f} req/s p99 {bb_p99:5.0f} ms | req/s ratio {cw_rate / bb_rate:6.3f}")
            if page == "static":
                # The whole request (connection, head, file, close) against
                # the file's nominal transfer bound; with c clients at once,
                # c windows in flight.
                bound_rate = c / bound_seconds
                line += f", x nominal {cw_rate / bound_rate:6.3f}"
            print(line)


def body_text(body, whole, rtt):
    nominal = STATIC_BYTES / (WINDOW / rtt)
    return (f"body {body * 1e3:6.3f} ms ({STATIC_BYTES / body / 1e6:5.1f} MB/s, x nominal {nominal / body:5.3f}), "
            f"whole {whole * 1e3:6.3f} ms")


def run_clients(base_cordwell, base_busybox, requests, netns):
    figures = {}
    for page, path in (("index", "/"), ("static", "/static.gif")):
        for c in (1, 5):
            figures[(page, c, "cordwell")] = ab(base_cordwell + path, requests, c, netns)
            figures[(page, c, "busybox")] = ab(base_busybox + (path if path != "/" else "/index.html"), requests,
                                               c, netns)
    return figures


def against_bare_station(build, run, env, ns, tap, address, rtt, rounds):
    """CORDWELL and the bare station serving CORDWELL's own answer take
    turns on the TAP device, `rounds` times; prints each round's figures
    and the medians of their ratios."""
    url = f"http://{address}/static.gif"
    cw = Cordwell(build, run, env, netns=ns)
    try:
        answer = in_thread(ns, lambda: raw_answer((address, 80), "/static.gif"))
    finally:
        cw.stop()
    if not answer.endswith(open(os.path.join(run, "web", "static.gif"), "rb").read()):
        raise RuntimeError("CORDWELL's answer does not end with the file")
    answer_file = os.path.join(run, "answer.bin")
    with open(answer_file, "wb") as f:
        f.write(answer)
    print(f"tap   against the bare station answering with CORDWELL's {len(answer)} bytes "
          f"({len(answer) - STATIC_BYTES} of head), taking turns, {rounds} rounds; medians of 40 fetches, "
          f"on the wire (kernel stamps on the TAP device) and as curl saw them:")
    clock = WireClock(ns, tap)
    try:
        ratios = {figure: [] for figure in FIGURES}
        for number in range(1, rounds + 1):
            bare = measure_server(lambda: BareStation(build, ns, tap, 0, "halt", address, answer_file), url, ns, clock)
            ours = measure_server(lambda: Cordwell(build, run, env, netns=ns), url, ns, clock)
            for figure in FIGURES:
                ratios[figure].append(bare[figure] / ours[figure])
            print(f"      round {number}: bare station {figures_text(bare, rtt)}")
            print(f"               CORDWELL     {figures_text(ours, rtt)}")
            print("               = x the bare station: " +
                  ", ".join(f"{figure} {ratios[figure][-1]:5.3f}" for figure in FIGURES))
    finally:
        clock.stop()
    print(f"tap   median of {rounds} rounds, x the bare station: " +
          ", ".join(f"{figure} {statistics.median(ratios[figure]):5.3f}" for figure in FIGURES) +
          " (goal: the body on the wire 0.9)")


# The figures of one server: the body (first byte of the answer to its
# last) and the whole exchange, on the wire and as curl saw them.
FIGURES = ("wire body", "wire whole", "curl body", "curl whole")


def measure_server(start, url, ns, clock):
    server = start()
    try:
        fetch_body(url, ns)  # the host learns the station's hardware address
        clock.take()
        curl_body, curl_whole = fetch_seconds(url, ns)
        wire_body, wire_whole = clock.take()
    finally:
        server.stop()
    return {"wire body": wire_body, "wire whole": wire_whole, "curl body": curl_body, "curl whole": curl_whole}


def figures_text(figures, rtt):
    nominal = STATIC_BYTES / (WINDOW / rtt)
    return (f"body {figures['wire body'] * 1e3:5.3f} ms on the wire ({STATIC_BYTES / figures['wire body'] / 1e6:5.1f} "
            f"MB/s, x nominal {nominal / figures['wire body']:5.3f}), whole {figures['wire whole'] * 1e3:5.3f} ms; "
            f"curl: body {figures['curl body'] * 1e3:5.3f}, whole {figures['curl whole'] * 1e3:5.3f} ms")


def bench_tap(build, requests, rounds):
    ns, ns2, tap = "webbench", "webbench2", "webbenchtap"
    sh(f"ip netns del {ns}", check=False)
    sh(f"ip netns del {ns2}", check=False)
    sh(f"ip netns add {ns} && ip netns add {ns2}")
    run = make_run_directory("MY_IP=10.199.15.2\nNETMASK=255.255.255.0\nGATEWAY=10.199.15.1\n")
    root = None
    try:
        sh(f"ip netns exec {ns} sh -c 'ip link set lo up; ip tuntap add {tap} mode tap; "
           f"ip addr add 10.199.15.1/24 dev {tap}; ip link set {tap} up'")
        sh(f"ip link add webbv0 netns {ns} type veth peer name webbv1 netns {ns2}")
        sh(f"ip netns exec {ns} sh -c 'ip addr add 10.199.16.1/24 dev webbv0; ip link set webbv0 up'")
        sh(f"ip netns exec {ns2} sh -c 'ip link set lo up; ip addr add 10.199.16.2/24 dev webbv1; "
           f"ip link set webbv1 up'")
        env = {"PC_NET": f"tap:{tap}", "PC_HOSTFWD": "none"}
        # The round trip through the same link, from TCPSTATION's echo.
        station = Station(build, env, "10.199.15.2", 0, netns=ns)
        try:
            time.sleep(1.0)
            rtt = in_thread(ns, lambda: steady_round_trip(("10.199.15.2", 7)))
        finally:
            station.stop()
        cw = Cordwell(build, run, env, netns=ns)
        try:
            index = fetch_body("http://10.199.15.2/", ns)
            root = busybox_root(index, run)
            bb = Busybox(root, "10.199.16.2", 80, netns=ns2)
            try:
                figures = run_clients("http://10.199.15.2", "http://10.199.16.2", requests, ns)
            finally:
                bb.stop()
        finally:
            cw.stop()
        report("tap", rtt, figures, requests)
        against_bare_station(build, run, env, ns, tap, "10.199.15.2", rtt, rounds)
    finally:
        sh(f"ip netns del {ns}", check=False)
        sh(f"ip netns del {ns2}", check=False)
        shutil.rmtree(run, ignore_errors=True)
        if root:
            shutil.rmtree(root, ignore_errors=True)


def bench_slirp(build, requests):
    run = make_run_directory("MY_IP=DHCP\n")
    root = None
    try:
        station = Station(build, {"PC_NET": "slirp", "PC_HOSTFWD": "tcp:127.0.0.1:15107-:7",
                                  "PC_DISPLAY": "headless", "PC_COM1": "none", "PC_COM2": "none",
                                  "PC_COM3": "none"}, "10.0.2.15/24/10.0.2.2", 0)
        try:
            time.sleep(1.0)
            rtt = steady_round_trip(("127.0.0.1", 15107))
        finally:
            station.stop()
        cw = Cordwell(build, run, {"PC_NET": "slirp", "PC_HOSTFWD": "tcp:127.0.0.1:15180-:80"})
        try:
            index = fetch_body("http://127.0.0.1:15180/")
            root = busybox_root(index, run)
            bb = Busybox(root, "127.0.0.1", 15181)
            try:
                figures = run_clients("http://127.0.0.1:15180", "http://127.0.0.1:15181", requests, None)
                body, whole = fetch_seconds("http://127.0.0.1:15180/static.gif")
            finally:
                bb.stop()
        finally:
            cw.stop()
        report("slirp", rtt, figures, requests)
        print(f"slirp CORDWELL {body_text(body, whole, rtt)}")
    finally:
        shutil.rmtree(run, ignore_errors=True)
        if root:
            shutil.rmtree(root, ignore_errors=True)


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    requests = int(argv[2] if len(argv) > 2 else 500)
    rounds = int(argv[3] if len(argv) > 3 else 3)
    if os.geteuid() != 0:
        print("web_bench: needs root for network namespaces and TAP devices; skipped")
        return 0
    load = open("/proc/loadavg").read().split()[0]
    print(f"CORDWELL web server against busybox httpd (ab; 20 KB static file and the SSI index); "
          f"load average {load}")
    bench_tap(build, requests, rounds)
    bench_slirp(build, requests)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
