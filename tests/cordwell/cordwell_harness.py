"""The harness of CORDWELL's end-to-end tests: the real program
(build/bin/cordwell) in a fresh run directory, its COM ports on
pseudo-terminals that a test drives as the serial devices, its network
through slirp host forwards on free ports or through a TAP device in a
network namespace, and its console captured line by line.

Use (Python's unittest; every *_test.py beside this file is one CTest test
with the label `interop`, run as /usr/bin/python3 -m unittest FILE):

    from cordwell_harness import Cordwell, Device, TapNetwork, telnet_connect

    with Cordwell(config=Cordwell.config(com={1: 9600}),
                  files={"web/INDEX.HTM": b"<html>..."}) as cw:
        cw.wait_console("Listenning... com1")
        device = cw.device(1)              # the far end of COM1's pty
        client = telnet_connect(cw.telnet_address())
        client.recv(3)                     # b"\\xff\\xfb\\x01"
        ...
        cw.http_address(), cw.ftp_address()  # the other host forwards

    # On a TAP device in a namespace (needs root): the program and the
    # clients run inside the namespace, Linux is 192.168.<n>.1 and CORDWELL
    # 192.168.<n>.2.
    with TapNetwork() as net, Cordwell(config=..., network=net) as cw:
        client = net.connect((net.station_ip, 23))
        net.link_down()                    # the client vanishes without a FIN

Cordwell(...) arguments:
  config     the text of TCP.CFG (Cordwell.config() builds one from COM
             speeds, a settings section and extra network lines)
  files      {relative path: bytes} made in the run directory (drive C:)
  com        {port: PC_COMn value}; by default a pty on each port the
             config gives a speed, "none" on the others
  network    None for slirp with forwards of guest ports 23, 80 and 21 to
             free ports on 127.0.0.1, or a TapNetwork
  env        extra environment (PC_IDLE, PC_CLOCK, ...)
The console keeps every line the program wrote (stdout: the screen as a
byte stream, "\\r\\n" as "\\n") and stderr separately; wait_console() waits
for a text to appear after a given position. stop() presses a key on the
console (its standard input is a pseudo-terminal) and returns the exit
status; interrupt() sends SIGINT (Ctrl-C). The run directory is removed
afterwards unless CORDWELL_KEEP is set.
"""
import ctypes
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("CORDWELL", os.path.join(HERE, "..", "..", "build", "bin", "cordwell"))
LIBC = ctypes.CDLL("libc.so.6", use_errno=True)

IAC, WILL, WONT, DO, DONT, SB, SE = 255, 251, 252, 253, 254, 250, 240
OPTION_ECHO, OPTION_TERMINAL_TYPE = 1, 24
GREETING = bytes([IAC, WILL, OPTION_ECHO]) + b"DEMO CORDWELL\r\n"


def in_netns(namespace):
    """The calling thread's sockets are made in `namespace` from now on."""
    fd = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if LIBC.setns(fd, 0) != 0:
            raise OSError(ctypes.get_errno(), f"setns {namespace}")
    finally:
        os.close(fd)


def in_thread(namespace, body):
    """body()'s value, run in a thread whose sockets live in `namespace`
    (None: here); what it raises is raised in the caller."""
    result = {}

    def run():
        try:
            if namespace:
                in_netns(namespace)
            result["value"] = body()
        except BaseException as error:  # handed to the caller's thread
            result["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in result:
        raise result["error"]
    return result["value"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Output:
    """What one stream of the program wrote, readable while it runs."""

    def __init__(self, stream):
        self.text = ""
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        while True:
            try:
                chunk = os.read(stream.fileno(), 65536)
            except OSError:
                # A terminal's master side ends with EIO once its slave is closed.
                break
            if not chunk:
                break
            with self.changed:
                self.text += chunk.decode("latin-1")
                self.changed.notify_all()

    def wait(self, text, timeout=10.0, start=0):
        """The position just after the first `text` at or after `start`;
        AssertionError when it has not come within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                at = self.text.find(text, start)
                if at >= 0:
                    return at + len(text)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {text!r} within {timeout} s; output:\n{self.text}")
                self.changed.wait(left)

    def count(self, text, start=0):
        with self.changed:
            return self.text.count(text, start)


class Device:
    """The far end of a COM port's pseudo-terminal, in raw mode."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        attributes = termios.tcgetattr(self.fd)
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.fd, view)
                view = view[n:]
            except BlockingIOError:
                select.select([], [self.fd], [], 1.0)

    def read(self, count, timeout=10.0):
        """Exactly `count` bytes, or what came within `timeout` seconds."""
        got = bytearray()
        deadline = time.monotonic() + timeout
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            readable, _, _ = select.select([self.fd], [], [], left)
            if readable:
                try:
                    got += os.read(self.fd, count - len(got))
                except (BlockingIOError, OSError):
                    time.sleep(0.01)
        return bytes(got)

    def drain(self, quiet=0.3):
        """Whatever arrives until the line has been quiet for `quiet` s."""
        got = bytearray()
        while True:
            readable, _, _ = select.select([self.fd], [], [], quiet)
            if not readable:
                return bytes(got)
            try:
                got += os.read(self.fd, 65536)
            except (BlockingIOError, OSError):
                return bytes(got)

    def close(self):
        os.close(self.fd)


def telnet_connect(address, timeout=10.0):
    s = socket.create_connection(address, timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def receive_exactly(sock, count, timeout=10.0):
    """`count` bytes from `sock`, or what came before the time-out or the
    peer's close."""
    got = bytearray()
    deadline = time.monotonic() + timeout
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            chunk = sock.recv(count - len(got))
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    return bytes(got)


def receive_line(sock, timeout=10.0):
    """Bytes up to and including the next CR LF."""
    got = bytearray()
    while not got.endswith(b"\r\n"):
        byte = receive_exactly(sock, 1, timeout)
        if not byte:
            break
        got += byte
    return bytes(got)


def quiet_for(sock, seconds):
    """What arrives on `sock` within `seconds` (b"" when it stays quiet)."""
    sock.settimeout(seconds)
    got = bytearray()
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    return bytes(got)


class TapNetwork:
    """A network namespace with a TAP device for CORDWELL: Linux on
    192.168.N.1/24 inside the namespace, the station configured as
    192.168.N.2. Needs root."""

    counter = 0

    def __init__(self):
        TapNetwork.counter += 1
        n = TapNetwork.counter
        tag = f"{os.getpid() % 100000}_{n}"
        self.namespace = f"cw_{tag}"
        self.tap = f"cwt{os.getpid() % 100000}{n}"[:15]
        subnet = 100 + (os.getpid() + n) % 100
        self.linux_ip = f"192.168.{subnet}.1"
        self.station_ip = f"192.168.{subnet}.2"

    def sh(self, command):
        subprocess.run(command, shell=True, check=True, capture_output=True)

    def inside(self, command):
        return f"ip netns exec {self.namespace} {command}"

    def __enter__(self):
        subprocess.run(f"ip netns del {self.namespace}", shell=True, capture_output=True)
        self.sh(f"ip netns add {self.namespace}")
        self.sh(self.inside("ip link set lo up"))
        self.sh(self.inside(f"ip tuntap add {self.tap} mode tap"))
        self.sh(self.inside(f"ip addr add {self.linux_ip}/24 dev {self.tap}"))
        self.sh(self.inside(f"ip link set {self.tap} up"))
        return self

    def __exit__(self, *exception):
        subprocess.run(f"ip netns del {self.namespace}", shell=True, capture_output=True)

    def config_lines(self):
        return f"MY_IP={self.station_ip}\nNETMASK=255.255.255.0\nGATEWAY={self.linux_ip}\n"

    def link_down(self):
        self.sh(self.inside(f"ip link set {self.tap} down"))

    def link_up(self):
        self.sh(self.inside(f"ip link set {self.tap} up"))

    def connect(self, address, timeout=10.0):
        """A TCP connection made from inside the namespace."""
        return in_thread(self.namespace, lambda: telnet_connect(address, timeout))


class Cordwell:
    """CORDWELL running in a fresh run directory (see the module's text)."""

    @staticmethod
    def config(com=None, settings=None, network=""):
        """A TCP.CFG: `com` {port: speed or (speed, irq)}, `settings`
        {key: value} for the settings section, `network` extra keyword
        lines for the stack."""
        lines = [network]
        for port, speed in sorted((com or {}).items()):
            lines.append(f"[com{port}]")
            if isinstance(speed, tuple):
                lines.append(f"speed={speed[0]}\nirq={speed[1]}")
            else:
                lines.append(f"speed={speed}")
        if settings:
            lines.append("[settings]")
            lines.extend(f"{key}={value}" for key, value in settings.items())
        return "\n".join(lines) + "\n"

    def __init__(self, config=None, files=None, com=None, network=None, env=None):
        self.config_text = config if config is not None else Cordwell.config(com={1: 9600})
        # The station's address: DHCP from slirp, or the namespace's plan.
        self.config_text = (network.config_lines() if network else "MY_IP=DHCP\n") + self.config_text
        self.files = files or {}
        self.network = network
        self.extra_env = env or {}
        speeds = set(int(m) for m in re.findall(r"^\s*\[com([1-3])\]", self.config_text, re.M | re.I))
        self.com = com if com is not None else {n: ("pty" if n in speeds else "none") for n in (1, 2, 3)}
        self.process = None
        self.devices = {}

    # ---- start and stop -------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exception):
        self.kill()

    def start(self, wait_for="Press any key to exit"):
        self.run_dir = tempfile.mkdtemp(prefix="cordwell-run-")
        with open(os.path.join(self.run_dir, "TCP.CFG"), "w") as f:
            f.write(self.config_text)
        for name, data in self.files.items():
            path = os.path.join(self.run_dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PC_")}
        env.update({"PC_DRIVE_C": self.run_dir, "PC_DISPLAY": "headless", "PC_COM4": "none"})
        for n in (1, 2, 3):
            env[f"PC_COM{n}"] = self.com.get(n, "none")
        command = [PROGRAM]
        if self.network is None:
            self.ports = {23: free_port(), 80: free_port(), 21: free_port()}
            env["PC_NET"] = "slirp"
            env["PC_HOSTFWD"] = ",".join(f"tcp:127.0.0.1:{host}-:{guest}" for guest, host in self.ports.items())
        else:
            env["PC_NET"] = f"tap:{self.network.tap}"
            env["PC_HOSTFWD"] = "none"
            command = ["ip", "netns", "exec", self.network.namespace] + command
        env.update(self.extra_env)
        self.console_master, console_slave = os.openpty()
        self.console_name = os.ttyname(console_slave)
        self.console_mode_at_start = termios.tcgetattr(console_slave)
        self.process = subprocess.Popen(command, cwd=self.run_dir, env=env, stdin=console_slave,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        os.close(console_slave)
        self.console = Output(self.process.stdout)
        self.errors = Output(self.process.stderr)
        self.pty_paths = {}
        for n, kind in sorted(self.com.items()):
            if kind == "pty":
                at = self.errors.wait(f"COM{n}: ", 10)
                self.pty_paths[n] = self.errors.text[at:].split()[0]
        if wait_for:
            self.wait_console(wait_for, 20)
        return self

    def stop(self, timeout=10.0):
        """Presses a key on the console; the exit status."""
        os.write(self.console_master, b"q")
        return self.wait_exit(timeout)

    def interrupt(self, timeout=10.0):
        """Ctrl-C: SIGINT to the program; the exit status."""
        self.process.send_signal(signal.SIGINT)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=10.0):
        status = self.process.wait(timeout)
        self.console.thread.join(5)
        self.errors.thread.join(5)
        return status

    def kill(self):
        for device in self.devices.values():
            device.close()
        self.devices = {}
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process:
            os.close(self.console_master)
            self.process.stdout.close()
            self.process.stderr.close()
            self.process = None
        if not os.environ.get("CORDWELL_KEEP"):
            shutil.rmtree(self.run_dir, ignore_errors=True)

    # ---- what it offers ---------------------------------------------------

    def wait_console(self, text, timeout=10.0, start=0):
        try:
            return self.console.wait(text, timeout, start)
        except AssertionError as missing:
            # What the platform said and whether the program still runs
            # tell a hang from a failed start.
            status = self.process.poll()
            state = "still running" if status is None else f"ended with status {status}"
            raise AssertionError(f"{missing}\n(the program is {state}; its errors:)\n{self.errors.text}") from None

    def console_mode(self):
        """The console terminal's mode as it stands now."""
        fd = os.open(self.console_name, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def console_position(self):
        return len(self.console.text)

    def device(self, n):
        """The far end of COM n (opened once)."""
        if n not in self.devices:
            self.devices[n] = Device(self.pty_paths[n])
        return self.devices[n]

    def _address(self, guest_port):
        if self.network is None:
            return ("127.0.0.1", self.ports[guest_port])
        return (self.network.station_ip, guest_port)

    def telnet_address(self):
        return self._address(23)

    def http_address(self):
        return self._address(80)

    def ftp_address(self):
        return self._address(21)

    def connect(self, guest_port=23, timeout=10.0):
        """A TCP connection to one of CORDWELL's services, made where the
        network is (inside the namespace for a TapNetwork)."""
        address = self._address(guest_port)
        if self.network is None:
            return telnet_connect(address, timeout)
        return self.network.connect(address, timeout)

    def cpu_seconds(self):
        """CPU time the program has used so far, to the nanosecond: the
        scheduler's run time of each of its threads (the user and system
        times of /proc/PID/stat come in steps of 10 ms, more than half of
        what the idle program uses in 10 s)."""
        # ip netns exec runs the program in its own place: the pid is the program's.
        tasks = f"/proc/{self.process.pid}/task"
        nanoseconds = 0
        for task in os.listdir(tasks):
            with open(f"{tasks}/{task}/schedstat") as f:
                nanoseconds += int(f.read().split()[0])
        return nanoseconds / 1e9

    def file(self, name):
        with open(os.path.join(self.run_dir, name), "rb") as f:
            return f.read()
