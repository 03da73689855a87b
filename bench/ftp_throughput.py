#!/usr/bin/python3
"""RETR and STOR of a 4 MB file: CORDWELL's FTP service against vsftpd.

  sudo bench/ftp_throughput.py [BUILD_DIR] [MEGABYTES] [ROUNDS] [BUFSIZ]

For each kind of link CORDWELL (build/bin/cordwell, started through the
end-to-end tests' harness) serves the file, and in the same run vsftpd
(Debian's, started here with a configuration file of its own, never the
system service) serves the same file from the Linux side of the same kind
of link:
  - tap: CORDWELL on a TAP device in a namespace, the client in that
    namespace; vsftpd across a veth pair between two namespaces;
  - slirp: CORDWELL through slirp's host forward on 127.0.0.1; vsftpd on
    the loopback device.
The client is the same for both: Python's ftplib in active mode (PORT),
binary type; a transfer is timed from the data connection's accept to the
end of the data (RETR) or to the final reply (STOR). The rates are over all ROUNDS
transfers of each kind.

The service's design sets the bound: one buffer of ftpd_bufsiz bytes per
step of its thread, and the stack's 2048-byte window per round trip.
  - The buffer bound is the rate at which the thread moves one buffer per
    step when it never waits: the file's size in buffers times the CPU time
    a step took (the station's CPU time over the transfer, from /proc). Its
    ratio is the share of the transfer's time the station spent working.
  - The window bound is 2048 bytes per round trip of the data connection,
    taken from a capture at the station's card (PC_PCAP) of one more RETR
    and STOR, in a run of its own so that the timed transfers do not pay
    for the capture: for RETR the time from a data segment of the station to
    the client's acknowledgement of it, for STOR the time from the station's
    acknowledgement that opens a full window to the client's next data.
The design's bound is the lower of the two.
"""
import ftplib
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cordwell"))
import cordwell_harness as harness  # noqa: E402  (found through the path above)
from cordwell_harness import in_thread  # noqa: E402
WINDOW = 2048
PASSWORD = "bench-secret"
BUFSIZ = 512  # FTPD.BUFSIZ of the runs
CHUNK = 65536


def sh(command, check=True):
    return subprocess.run(command, shell=True, check=check, capture_output=True, text=True)


def log_in(host, port, user, password):
    """An ftplib session in active mode; CORDWELL serves one client at a
    time and refuses the next while a session closes, so connect again."""
    for _ in range(50):
        ftp = ftplib.FTP(timeout=120)
        try:
            ftp.connect(host, port)
            ftp.login(user, password)
            ftp.set_pasv(False)
            ftp.voidcmd("TYPE I")
            return ftp
        except (OSError, EOFError, ftplib.Error):
            ftp.close()
            time.sleep(0.2)
    raise RuntimeError(f"no FTP session with {host}:{port}")


def timed_retr(ftp, name, size):
    conn = ftp.transfercmd(f"RETR {name}")
    start = time.monotonic()
    got = 0
    while True:
        chunk = conn.recv(CHUNK)
        if not chunk:
            break
        got += len(chunk)
    elapsed = time.monotonic() - start
    conn.close()
    ftp.voidresp()
    if got != size:
        raise RuntimeError(f"RETR {name}: {got} of {size} bytes")
    return elapsed


def timed_stor(ftp, name, data):
    conn = ftp.transfercmd(f"STOR {name}")
    start = time.monotonic()
    conn.sendall(data)
    conn.close()
    ftp.voidresp()
    return time.monotonic() - start


def measure(namespace, host, port, user, password, retr_name, stor_name, data, rounds, cpu=lambda: 0.0):
    """{"retr": [(seconds, server CPU seconds)...], "stor": [...]}."""
    def timed(transfer):
        before = cpu()
        elapsed = transfer()
        return elapsed, cpu() - before

    def body():
        results = {"retr": [], "stor": []}
        for _ in range(rounds):
            ftp = log_in(host, port, user, password)
            results["retr"].append(timed(lambda: timed_retr(ftp, retr_name, len(data))))
            results["stor"].append(timed(lambda: timed_stor(ftp, stor_name, data)))
            ftp.quit()
        return results

    return in_thread(namespace, body)


class Vsftpd:
    """vsftpd on `address`:`port` with a configuration file of its own,
    serving `root` to anonymous users (uploads into root/up)."""

    def __init__(self, namespace, address, port, root, work):
        self.config = os.path.join(work, "vsftpd.conf")
        os.makedirs(os.path.join(root, "up"), exist_ok=True)
        shutil.chown(os.path.join(root, "up"), "ftp", "ftp")
        os.chmod(root, 0o755)
        with open(self.config, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", f"listen_address={address}", f"listen_port={port}",
                "background=NO", "anonymous_enable=YES", "no_anon_password=YES", f"anon_root={root}",
                "local_enable=NO", "write_enable=YES", "anon_upload_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
                "port_enable=YES", "connect_from_port_20=NO", "seccomp_sandbox=NO",
                "secure_chroot_dir=/var/run/vsftpd/empty", "xferlog_enable=NO",
                f"vsftpd_log_file={os.path.join(work, 'vsftpd.log')}", ""]))
        prefix = ["ip", "netns", "exec", namespace] if namespace else []
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        self.process = subprocess.Popen(prefix + ["vsftpd", self.config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def round_trips(capture, station_ip):
    """Median round trips of the data connections in a capture: (RETR,
    STOR) in seconds, as the module's text describes."""
    fields = sh(f"tshark -r {capture} -Y 'tcp.port==20' -T fields -E separator=, -e tcp.stream "
                "-e frame.time_relative -e ip.src -e tcp.len -e tcp.analysis.ack_rtt "
                "-e tcp.analysis.window_full").stdout
    streams = {}
    for line in fields.splitlines():
        stream, when, source, length, ack_rtt, window_full = (line.split(",") + [""] * 6)[:6]
        streams.setdefault(stream, []).append((float(when), source == station_ip, int(length or 0),
                                               ack_rtt, window_full))
    retr, stor = [], []
    for frames in streams.values():
        station_sends = sum(length for _, mine, length, _, _ in frames if mine)
        client_sends = sum(length for _, mine, length, _, _ in frames if not mine)
        if station_sends > client_sends:
            retr += [float(rtt) for _, mine, _, rtt, _ in frames if not mine and rtt]
        else:
            stor += client_turnarounds(frames, after_full_window=True) or client_turnarounds(frames, False)
    return statistics.median(retr), statistics.median(stor)


def client_turnarounds(frames, after_full_window):
    """Times from a segment of the station to the client's next data, each
    after the client had filled the window (or after any station segment)."""
    gaps = []
    waiting, opened = not after_full_window, None
    for when, mine, length, _, window_full in frames:
        if not mine and window_full:
            waiting, opened = True, None
        elif mine and waiting and opened is None:
            opened = when
        elif not mine and length and opened is not None:
            gaps.append(when - opened)
            waiting, opened = not after_full_window, None
    return gaps


def captured_round_trips(harness, data, network=None):
    """One RETR and one STOR on a CORDWELL whose card is captured."""
    capture = tempfile.NamedTemporaryFile(suffix=".pcap", delete=False).name
    try:
        with harness.Cordwell(config=harness.Cordwell.config(network=f"FTPD.PASSWORD={PASSWORD}\nFTPD.BUFSIZ={BUFSIZ}\n"),
                              files={"BIG.BIN": data}, network=network, env={"PC_PCAP": capture}) as cw:
            host, port = cw.ftp_address()
            measure(network.namespace if network else None, host, port, "maint", PASSWORD, "BIG.BIN",
                    "STORED.BIN", data, 1)
            station_ip = network.station_ip if network else "10.0.2.15"
        return round_trips(capture, station_ip)
    finally:
        os.remove(capture)


def report(link, size, station, anchor, trips):
    print(f"{link:5} round trip of the data connection: RETR {trips[0] * 1e6:8.1f} us, STOR {trips[1] * 1e6:8.1f} us")
    for kind, trip in zip(("retr", "stor"), trips):
        runs = station[kind]
        elapsed = sum(seconds for seconds, _ in runs)
        cpu = sum(cpu for _, cpu in runs)
        mine = size * len(runs) / elapsed
        theirs = size * len(anchor[kind]) / sum(seconds for seconds, _ in anchor[kind])
        window_bound = WINDOW / trip
        step = cpu / (size * len(runs) / BUFSIZ)
        buffer_bound = BUFSIZ / step if step > 0 else float("inf")
        bound = min(window_bound, buffer_bound)
        print(f"      {kind.upper()} {size >> 20} MB: CORDWELL {mine / 1e6:7.2f} MB/s, {mine / theirs:6.4f} x vsftpd "
              f"({theirs / 1e6:7.1f} MB/s); bound {bound / 1e6:6.2f} MB/s: {mine / bound:5.3f} x "
              f"[window {window_bound / 1e6:6.2f} MB/s: {mine / window_bound:5.3f} x; "
              f"buffer {buffer_bound / 1e6:6.2f} MB/s at {step * 1e6:5.1f} us of CPU a step: {mine / buffer_bound:5.3f} x]")


def bench_tap(harness, data, rounds, work):
    ns_client, ns_server = "ftpbench_c", "ftpbench_s"
    for ns in (ns_client, ns_server):
        sh(f"ip netns del {ns}", check=False)
        sh(f"ip netns add {ns}")
    try:
        sh(f"ip link add ftpbv0 netns {ns_client} type veth peer name ftpbv1 netns {ns_server}")
        sh(f"ip netns exec {ns_client} sh -c 'ip link set lo up; ip addr add 10.199.8.1/24 dev ftpbv0; "
           f"ip link set ftpbv0 up'")
        sh(f"ip netns exec {ns_server} sh -c 'ip link set lo up; ip addr add 10.199.8.2/24 dev ftpbv1; "
           f"ip link set ftpbv1 up'")
        root = os.path.join(work, "vsftpd-tap")
        os.makedirs(root)
        with open(os.path.join(root, "BIG.BIN"), "wb") as f:
            f.write(data)
        server = Vsftpd(ns_server, "10.199.8.2", 21, root, work)
        try:
            anchor = measure(ns_client, "10.199.8.2", 21, "anonymous", "", "BIG.BIN", "up/STORED.BIN", data, rounds)
        finally:
            server.stop()
    finally:
        for ns in (ns_client, ns_server):
            sh(f"ip netns del {ns}", check=False)
    with harness.TapNetwork() as net, harness.Cordwell(config=harness.Cordwell.config(
            network=f"FTPD.PASSWORD={PASSWORD}\nFTPD.BUFSIZ={BUFSIZ}\n"), files={"BIG.BIN": data}, network=net) as cw:
        ping = sh(net.inside(f"ping -c 20 -i 0.05 -q {net.station_ip}")).stdout
        print(f"tap   ping round trip {float(ping.rsplit('=', 1)[1].split('/')[1]):.3f} ms")
        station = measure(net.namespace, net.station_ip, 21, "maint", PASSWORD, "BIG.BIN", "STORED.BIN", data,
                          rounds, cw.cpu_seconds)
        if cw.file("STORED.BIN") != data:
            raise RuntimeError("the stored file differs")
    with harness.TapNetwork() as net:
        trips = captured_round_trips(harness, data, net)
    report("tap", len(data), station, anchor, trips)


def bench_slirp(harness, data, rounds, work):
    root = os.path.join(work, "vsftpd-lo")
    os.makedirs(root)
    with open(os.path.join(root, "BIG.BIN"), "wb") as f:
        f.write(data)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = Vsftpd(None, "127.0.0.1", port, root, work)
    try:
        anchor = measure(None, "127.0.0.1", port, "anonymous", "", "BIG.BIN", "up/STORED.BIN", data, rounds)
    finally:
        server.stop()
    with harness.Cordwell(config=harness.Cordwell.config(network=f"FTPD.PASSWORD={PASSWORD}\nFTPD.BUFSIZ={BUFSIZ}\n"),
                          files={"BIG.BIN": data}) as cw:
        host, port = cw.ftp_address()
        station = measure(None, host, port, "maint", PASSWORD, "BIG.BIN", "STORED.BIN", data, rounds,
                          cw.cpu_seconds)
        if cw.file("STORED.BIN") != data:
            raise RuntimeError("the stored file differs")
    report("slirp", len(data), station, anchor, captured_round_trips(harness, data))


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build"))
    size = int(float(argv[2] if len(argv) > 2 else 4) * (1 << 20))
    rounds = int(argv[3] if len(argv) > 3 else 5)
    global BUFSIZ
    BUFSIZ = int(argv[4] if len(argv) > 4 else 512)
    if os.geteuid() != 0:
        print("ftp_throughput: needs root for network namespaces, TAP devices and vsftpd; skipped")
        return 0
    harness.PROGRAM = os.path.join(build, "bin", "cordwell")
    data = os.urandom(size)
    work = tempfile.mkdtemp(prefix="ftp-bench-")
    os.chmod(work, 0o755)  # vsftpd's anonymous user reaches its root through it
    try:
        print(f"FTP throughput, {size >> 20} MB each way, {rounds} rounds; ftpd_bufsiz {BUFSIZ}; "
              f"load average at start {os.getloadavg()[0]:.1f}")
        bench_tap(harness, data, rounds, work)
        bench_slirp(harness, data, rounds, work)
        print(f"load average at the end {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
