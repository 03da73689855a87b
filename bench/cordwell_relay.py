#!/usr/bin/python3
"""CORDWELL's serial relay against socat, and CORDWELL idle, in one run.

  bench/cordwell_relay.py [BUILD_DIR]      (default: build)

CORDWELL is BUILD_DIR/bin/cordwell, started through the end-to-end tests'
harness (tests/cordwell/cordwell_harness.py): its COM ports on
pseudo-terminals whose far end this script drives as the serial device, its
telnet port reached through slirp's host forward on 127.0.0.1, so no
privileges are needed. The reference in the same run is socat copying
between the same kind of pseudo-terminal and a TCP socket on 127.0.0.1
(socat PTY TCP-LISTEN), driven by the same code.

Throughput: at 9600 and 115200 baud, device to client and then client to
device, the bytes a second from the first byte written to the last byte
received, as a ratio to the line rate (baud / 10 bytes a second at 8N1;
goal at least 0.95 each way). The payload is larger than the 4 KB serial
queues, so the steady relay is measured, not the queues filling. A
pseudo-terminal has no line rate, so socat's ratio shows how far above the
line the measuring path itself goes. CORDWELL's CPU time over each
transfer is printed as a share of one core.

Keystroke round trip: one byte from the telnet client, echoed by the device,
back at the client; p50 and p99 of KEYS keys at 115200 baud, against the
same echo through socat. CORDWELL's byte crosses the emulated line twice, a
character time each way; those two character times are printed as well.

Idle: CPU time CORDWELL uses in 10 s, as a fraction of one core, with three
COM ports configured, no clients, the modem threads listening and the web
workers waiting for requests (goal under 1%); the reference is the same
wait with PC_IDLE=spin, where the idle CPU polls instead of halting.
"""
import contextlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cordwell"))
import cordwell_harness as harness  # noqa: E402  (found through the path above)
from cordwell_harness import GREETING, Cordwell, Device, free_port, receive_exactly, receive_line, telnet_connect  # noqa: E402

SIZES = {9600: 8 * 1024, 115200: 64 * 1024}  # about 8.5 and 5.7 s each way
KEY_SPEED = 115200
KEYS = 1000
IDLE_SECONDS = 10
THROUGHPUT_GOAL = 0.95
IDLE_GOAL = 0.01
SETTLE_SECONDS = 1.2  # a session starts relaying a second after its greeting
BITS_A_CHARACTER = 10  # start bit, 8 data bits, stop bit


def payload(count, seed):
    """Bytes without NUL (the telnet layer drops it from the client) or
    255 (IAC, which it takes as a command), the same in every run."""
    chance = random.Random(seed)
    return bytes(chance.randrange(1, 255) for _ in range(count))


def timed(send, receive, data, what):
    """Bytes a second from the first byte sent to the last one received."""
    start = time.monotonic()
    send(data)
    got = receive(len(data))
    elapsed = time.monotonic() - start
    if got != data:
        raise RuntimeError(f"{what}: {len(got)} of {len(data)} bytes came, or different ones")
    return len(data) / elapsed


def to_client(device, client, data):
    return timed(device.write, lambda count: receive_exactly(client, count, 120), data, "device to client")


def to_device(device, client, data):
    return timed(client.sendall, lambda count: device.read(count, 120), data, "client to device")


def with_cpu(cw, transfer, *arguments):
    """transfer's bytes a second, and CORDWELL's CPU time over it as a
    share of one core."""
    before, start = cw.cpu_seconds(), time.monotonic()
    rate = transfer(*arguments)
    return rate, (cw.cpu_seconds() - before) / (time.monotonic() - start)


def round_trips(device, client):
    """Each key's round trip in seconds, sorted; the device echoes."""
    stop = threading.Event()

    def echo():
        while not stop.is_set():
            byte = device.read(1, 0.2)
            if byte:
                device.write(byte)

    echoer = threading.Thread(target=echo, daemon=True)
    echoer.start()
    times = []
    try:
        for i in range(KEYS):
            key = bytes([ord("a") + i % 26])
            start = time.monotonic()
            client.sendall(key)
            if receive_exactly(client, 1, 10) != key:
                raise RuntimeError(f"key {i}: the echo did not come back")
            times.append(time.monotonic() - start)
            time.sleep(0.002)
    finally:
        stop.set()
        echoer.join()
    return sorted(times)


def percentile(ordered, share):
    """The nearest-rank percentile of a sorted list."""
    return ordered[max(0, -(-len(ordered) * share // 100) - 1)]


@contextlib.contextmanager
def cordwell_session(speed):
    """(CORDWELL, device, client) of a relaying telnet session on COM1 at
    `speed`."""
    with Cordwell(config=Cordwell.config(com={1: speed})) as cw:
        cw.wait_console("Listenning... com1")
        with contextlib.closing(cw.connect()) as client:
            if receive_exactly(client, len(GREETING)) != GREETING or not receive_line(client):
                raise RuntimeError("no greeting from CORDWELL")
            time.sleep(SETTLE_SECONDS)
            yield cw, cw.device(1), client


@contextlib.contextmanager
def socat_session():
    """(device, client) of socat between a pseudo-terminal and TCP."""
    work = tempfile.mkdtemp(prefix="relay-socat-")
    link = os.path.join(work, "pty")
    port = free_port()
    process = subprocess.Popen(
        ["socat", f"PTY,link={link},raw,echo=0", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        device = client = None
        deadline = time.monotonic() + 10
        while client is None:
            if time.monotonic() > deadline:
                raise RuntimeError("socat did not make its pseudo-terminal and listen")
            try:
                device = device or Device(link)
                client = telnet_connect(("127.0.0.1", port))
            except OSError:
                time.sleep(0.02)
        time.sleep(0.1)  # socat starts copying once it has accepted
        yield device, client
    finally:
        if client:
            client.close()
        if device:
            device.close()
        process.kill()
        process.wait()
        shutil.rmtree(work, ignore_errors=True)


def idle_share(mode):
    """CORDWELL's CPU time in IDLE_SECONDS over the wall time, PC_IDLE=mode."""
    config = Cordwell.config(com={1: 9600, 2: 9600, 3: 9600})
    with Cordwell(config=config, env={"PC_IDLE": mode}) as cw:
        cw.wait_console("Listenning... com3")
        time.sleep(2)  # the collector and the web workers have run and wait
        before, start = cw.cpu_seconds(), time.monotonic()
        time.sleep(IDLE_SECONDS)
        return (cw.cpu_seconds() - before) / (time.monotonic() - start)


def verdict(met):
    return "met" if met else "MISSED"


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build"))
    harness.PROGRAM = os.path.join(build, "bin", "cordwell")
    if not os.access(harness.PROGRAM, os.X_OK):
        print(f"cordwell_relay: {harness.PROGRAM} is not built", file=sys.stderr)
        return 2
    print(f"CORDWELL relay against socat; load average at start {os.getloadavg()[0]:.1f}")
    print(f"{'throughput, x line rate':<36}{'CORDWELL':>10}{'socat':>12}   goal >= {THROUGHPUT_GOAL}")
    for speed, size in SIZES.items():
        line_rate = speed / BITS_A_CHARACTER
        out_data, in_data = payload(size, 1), payload(size, 2)
        with cordwell_session(speed) as (cw, device, client):
            ours = (with_cpu(cw, to_client, device, client, out_data), with_cpu(cw, to_device, device, client, in_data))
        with socat_session() as (device, client):
            theirs = (to_client(device, client, out_data), to_device(device, client, in_data))
        for way, (mine, cpu), reference in zip(("device to client", "client to device"), ours, theirs):
            ratio = mine / line_rate
            print(f"{f'{speed} baud, {size >> 10} KB {way}':<36}{ratio:>10.3f}{reference / line_rate:>12.1f}"
                  f"   {verdict(ratio >= THROUGHPUT_GOAL)} ({mine:.0f} of {line_rate:.0f} bytes/s;"
                  f" CORDWELL's CPU {cpu * 100:.0f}% of a core)")

    with cordwell_session(KEY_SPEED) as (_, device, client):
        ours = round_trips(device, client)
    with socat_session() as (device, client):
        theirs = round_trips(device, client)
    print(f"keystroke round trip, {KEYS} keys at {KEY_SPEED} baud "
          f"(two character times on the line: {2 * BITS_A_CHARACTER / KEY_SPEED * 1000:.3f} ms)")
    for share in (50, 99):
        mine, reference = percentile(ours, share) * 1000, percentile(theirs, share) * 1000
        print(f"  p{share}: CORDWELL {mine:.3f} ms, socat {reference:.3f} ms, {mine / reference:.2f}x")

    halting, spinning = idle_share("halt"), idle_share("spin")
    print(f"idle {IDLE_SECONDS} s, 3 COM ports, no clients: halting {halting * 100:.3f}% of a core, "
          f"spinning {spinning * 100:.1f}%, {halting / spinning:.4f}x; goal < {IDLE_GOAL * 100:.0f}%: "
          f"{verdict(halting < IDLE_GOAL)}")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
