"""The restart mail through a real mail gateway (Debian's aiosmtpd): over a
TAP device in a network namespace and over the user-mode network (slirp,
the gateway at 10.0.2.2, that is the namespace's own loopback), exactly one
message with the sender, subject and body the program gives; a gateway that
refuses the recipient, or none at all, leaves CORDWELL running, and one that
never answers holds nothing up and is given up; the SMTP log; and the halts
for a missing gateway or host name."""
import json
import os
import queue
import socket
import subprocess
import threading
import time
import unittest

from cordwell_harness import GREETING, Cordwell, TapNetwork, in_thread, receive_exactly
from mail_networks import SlirpInNamespace, needs_root, station_sees_linux_at

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "mail_server.py")
RECIPIENT = "ops@example.org"
HOSTNAME = "cordwell.test"
SUBJECT = "AUTOSEND: Cordwell restarted"
BODY = "The terminal server has restarted"
SMTP_REPLY_SECONDS = 30  # smtp_reply_seconds: how long a reply is waited for


class MailGateway:
    """mail_server.py run inside a namespace on ADDRESS:25; what it prints,
    one JSON record a line, is read as it comes."""

    def __init__(self, namespace, address, refuse_recipient=False, recipient_delay=0):
        command = ["ip", "netns", "exec", namespace, "/usr/bin/python3", SERVER, address, "25"]
        if refuse_recipient:
            command.append("--refuse-recipient")
        if recipient_delay:
            command += ["--recipient-delay", str(recipient_delay)]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.records = queue.Queue()
        ready = self.process.stdout.readline().strip()
        if ready != "ready":
            self.stop()
            raise AssertionError(f"mail gateway did not start: {ready!r} {self.process.stderr.read()}")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.records.put(json.loads(line))

    def next_record(self, timeout):
        try:
            return self.records.get(timeout=timeout)
        except queue.Empty:
            return None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class SilentGateway:
    """A TCP server on ADDRESS:25 inside a namespace that takes the
    connection and never says a word; what the client sends is kept."""

    def __init__(self, namespace, address):
        def make():
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((address, 25))
            s.listen(1)
            return s

        self.listener = in_thread(namespace, make)
        self.accepted = threading.Event()
        self.received = b""
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        self.accepted.set()
        with connection:
            while True:
                data = connection.recv(4096)
                if not data:
                    return
                self.received += data

    def stop(self):
        self.listener.close()


def mail_config(gateway, network_lines="", notify=RECIPIENT, hostname=HOSTNAME, log="SMTP.LOG"):
    lines = network_lines
    if gateway:
        lines += f"SMTP.GATEWAY={gateway}\n"
    if hostname:
        lines += f"SMTP.HOSTNAME={hostname}\n"
    if log:
        lines += f"SMTP.LOG={log}\n"
    return Cordwell.config(com={1: 9600}, settings={"email.notify": notify}, network=lines)


def message_parts(text):
    """The header lines and the body of a message's text."""
    header, _, body = text.partition("\r\n\r\n")
    return header.split("\r\n"), body


class Delivery:
    """The checks shared by both networks (a mixin of unittest cases whose
    network() gives a TapNetwork-like object)."""

    def start(self, net, gateway_address, refuse_recipient=False, with_gateway=True, recipient_delay=0):
        gateway = None
        if with_gateway:
            gateway = MailGateway(net.namespace, gateway_address, refuse_recipient, recipient_delay)
            self.addCleanup(gateway.stop)
        env = getattr(net, "station_env", {})
        cw = Cordwell(config=mail_config(station_sees_linux_at(net)), network=net, env=env)
        self.addCleanup(cw.kill)
        cw.start()
        cw.wait_console(f"Sending Email notification to {RECIPIENT}\n", 20)
        return gateway, cw

    def still_serving(self, cw):
        """The program goes on after its mail: running, and a telnet client
        is greeted on COM1."""
        self.assertIsNone(cw.process.poll(), cw.console.text)
        client = cw.connect()
        self.addCleanup(client.close)
        self.assertEqual(receive_exactly(client, len(GREETING)), GREETING)

    def check_one_restart_message(self, gateway, cw):
        record = gateway.next_record(30)
        self.assertIsNotNone(record, cw.console.text)
        self.assertEqual(record["helo"], HOSTNAME)
        self.assertEqual(record["mail_from"], f"thisbox@{HOSTNAME}")
        self.assertEqual(record["rcpt_tos"], [RECIPIENT])
        header, body = message_parts(record["text"])
        self.assertEqual(header, [f"To: {RECIPIENT}", f"Subject: {SUBJECT}"])
        self.assertEqual(body, BODY + "\r\n")
        self.assertIsNone(gateway.next_record(3), "exactly one message")
        log = cw.file("SMTP.LOG").decode("latin-1").splitlines()
        directions = [line[:4] for line in log]
        self.assertEqual(directions, ["<<< ", ">>> ", "<<< ", ">>> ", "<<< ", ">>> ", "<<< ", ">>> ", "<<< ",
                                      ">>> ", ">>> ", ">>> ", "<<< ", "<<< "], log)
        self.assertEqual([line for line in log if line.startswith(">>> ")],
                         [f">>> HELO {HOSTNAME}", f">>> mail from: <thisbox@{HOSTNAME}>",
                          f">>> rcpt to: <{RECIPIENT}>", ">>> data", f">>> To: {RECIPIENT}",
                          f">>> Subject: {SUBJECT}", ">>> ...message body..."])
        self.assertTrue(log[0].startswith("<<< 220 "), log)
        self.assertTrue(log[-2].startswith("<<< 250 "), log)
        self.assertTrue(log[-1].startswith("<<< 221 "), log)
        self.still_serving(cw)

    def check_refused_recipient(self, gateway, cw):
        record = gateway.next_record(30)
        self.assertEqual(record, {"refused": RECIPIENT})
        self.assertIsNone(gateway.next_record(3), "no message")
        log = cw.file("SMTP.LOG").decode("latin-1").splitlines()
        self.assertTrue(log[-2].startswith("<<< 550 "), log)
        self.assertTrue(log[-1].startswith("<<< 221 "), log)
        self.still_serving(cw)


class OverTap(Delivery, unittest.TestCase):
    def setUp(self):
        needs_root(self)
        self.net = TapNetwork().__enter__()
        self.addCleanup(self.net.__exit__)

    def test_the_restart_mail_is_delivered_once(self):
        gateway, cw = self.start(self.net, self.net.linux_ip)
        self.check_one_restart_message(gateway, cw)

    def test_a_refused_recipient_leaves_cordwell_running(self):
        gateway, cw = self.start(self.net, self.net.linux_ip, refuse_recipient=True)
        self.check_refused_recipient(gateway, cw)

    def test_an_absent_gateway_leaves_cordwell_running(self):
        # Linux answers the connection to its closed port 25 with a reset.
        _, cw = self.start(self.net, self.net.linux_ip, with_gateway=False)
        time.sleep(1)
        self.still_serving(cw)
        self.assertFalse(os.path.exists(os.path.join(cw.run_dir, "SMTP.LOG")), "nothing is logged")


    def test_waiting_for_a_slow_reply_does_not_burn_the_processor(self):
        delay = 4
        gateway, cw = self.start(self.net, self.net.linux_ip, recipient_delay=delay)
        self.assertEqual(gateway.next_record(30), {"delaying": RECIPIENT})
        before = cw.cpu_seconds()
        time.sleep(delay - 1)
        used = cw.cpu_seconds() - before
        print(f"\nCPU while the gateway kept its reply back: {used:.2f} s in {delay - 1} s", flush=True)
        self.assertLess(used, 0.3 * (delay - 1))
        self.check_one_restart_message(gateway, cw)


    def test_a_silent_gateway_holds_nothing_up_and_is_given_up(self):
        gateway = SilentGateway(self.net.namespace, self.net.linux_ip)
        self.addCleanup(gateway.stop)
        _, cw = self.start(self.net, self.net.linux_ip, with_gateway=False)
        self.assertTrue(gateway.accepted.wait(20), cw.console.text)
        asked = time.monotonic()
        # While the mail waits for the greeting, the rest of the program serves.
        self.still_serving(cw)
        deadline = asked + SMTP_REPLY_SECONDS + 10
        while b"QUIT" not in gateway.received and time.monotonic() < deadline:
            time.sleep(0.2)
        # The mail gave up waiting, said QUIT and went on.
        self.assertIn(b"QUIT\r\n", gateway.received, cw.console.text)
        self.assertGreaterEqual(time.monotonic() - asked, SMTP_REPLY_SECONDS - 1)
        self.assertEqual(gateway.received, b"QUIT\r\n")
        self.assertIsNone(cw.process.poll(), cw.console.text)


class OverSlirp(Delivery, unittest.TestCase):
    def setUp(self):
        needs_root(self)
        self.net = SlirpInNamespace().__enter__()
        self.addCleanup(self.net.__exit__)

    def test_the_restart_mail_is_delivered_once(self):
        gateway, cw = self.start(self.net, self.net.linux_ip)
        self.check_one_restart_message(gateway, cw)

    def test_a_refused_recipient_leaves_cordwell_running(self):
        gateway, cw = self.start(self.net, self.net.linux_ip, refuse_recipient=True)
        self.check_refused_recipient(gateway, cw)


class MissingSettings(unittest.TestCase):
    """Mail wanted without the settings it needs: the program halts."""

    def check_halt(self, config, message):
        cw = Cordwell(config=config)
        self.addCleanup(cw.kill)
        cw.start()
        self.assertEqual(cw.wait_exit(20), 3, cw.console.text)
        self.assertIn(f"HALT in main: {message}\n", cw.console.text)

    def test_without_a_gateway(self):
        self.check_halt(mail_config(None), "no smtp gateway set (smtp.gateway=... in TCP.CFG)")

    def test_without_a_host_name(self):
        self.check_halt(mail_config("10.0.2.2", hostname=None), "no hostname set (smtp.hostname=... in TCP.CFG")


if __name__ == "__main__":
    unittest.main()
