"""Telnet clients joined to serial devices: the greeting, data both ways
byte for byte, the telnet commands a client may send, clients coming and
going, two ports at once, and a client that vanishes without a goodbye."""
import os
import random
import socket
import subprocess
import time
import unittest

from cordwell_harness import (GREETING, IAC, WILL, DO, SB, SE, OPTION_ECHO, OPTION_TERMINAL_TYPE, Cordwell,
                              Output, TapNetwork, quiet_for, receive_exactly, receive_line)

AYT, IP = 246, 244


def banner(port, speed):
    return f"You are on COM{port} at {speed} baud; close your telnet session to leave.\r\n".encode()


def greet(test, client, port, speed):
    """Checks the exact greeting; nothing else may come with it."""
    test.assertEqual(receive_exactly(client, len(GREETING)), GREETING)
    test.assertEqual(receive_line(client), banner(port, speed))


def open_client(test, cw, timeout=10.0):
    client = cw.connect(timeout=timeout)
    test.addCleanup(client.close)
    return client


def needs_root(test):
    if os.geteuid() != 0:
        test.skipTest("network namespaces need root")


class OnePort(unittest.TestCase):
    """One CORDWELL with COM1 at 115200 baud on slirp, shared by the tests,
    each of which leaves the port free again."""

    network = None

    @classmethod
    def setUpClass(cls):
        cls.cw = Cordwell(config=Cordwell.config(com={1: 115200}), network=cls.network).start()
        cls.cw.wait_console("Listenning... com1")
        cls.device = cls.cw.device(1)

    @classmethod
    def tearDownClass(cls):
        cls.cw.kill()

    def setUp(self):
        self.mark = self.cw.console_position()
        self.client = self.cw.connect()
        greet(self, self.client, 1, 115200)
        self.cw.wait_console("connection arrived... assigned to com1", start=self.mark)
        # The session relays once the second after the greeting is over;
        # meanwhile only the 4095 bytes of the receive queue wait.
        time.sleep(1.2)

    def tearDown(self):
        self.client.close()
        at = self.cw.wait_console("Connection closed... com1", 20, self.mark)
        self.cw.wait_console("Listenning... com1", 10, at)
        self.device.drain(0.1)

    def test_the_greeting_is_all_that_comes_unasked(self):
        self.assertEqual(quiet_for(self.client, 1.5), b"")
        self.assertEqual(self.device.drain(0.2), b"")

    def test_64_kilobytes_from_the_device_arrive_byte_exact_with_255_undoubled(self):
        data = bytes(range(256)) * 256
        self.device.write(data)
        self.assertEqual(receive_exactly(self.client, len(data), 60), data)

    def test_64_kilobytes_to_the_device_arrive_byte_exact_with_iac_iac_as_one_255(self):
        # A NUL from the client is dropped, so the data holds none.
        chance = random.Random(15)
        data = bytes(chance.randrange(1, 256) for _ in range(65536))
        self.assertGreater(data.count(255), 100)
        self.client.sendall(data.replace(b"\xff", b"\xff\xff"))
        self.assertEqual(self.device.read(len(data), 60), data)

    def test_option_requests_get_no_reply_and_do_not_reach_the_device(self):
        self.client.sendall(bytes([IAC, DO, OPTION_ECHO, IAC, WILL, OPTION_TERMINAL_TYPE, IAC, SB,
                                   OPTION_TERMINAL_TYPE]) + b"x" + bytes([IAC, SE]))
        # A subnegotiation's parameters pass as data.
        self.assertEqual(self.device.read(1, 3), b"x")
        self.assertEqual(quiet_for(self.client, 1.0), b"")
        self.assertEqual(self.device.drain(0.3), b"")

    def test_typing_after_an_unasked_terminal_type_offer_reaches_the_device(self):
        self.client.sendall(bytes([IAC, WILL, OPTION_TERMINAL_TYPE]) + b"typed")
        self.assertEqual(self.device.read(5, 3), b"typed")

    def test_interrupt_is_ctrl_c_and_are_you_there_is_answered_without_losing_a_byte(self):
        self.client.sendall(bytes([IAC, IP]) + b"a" + bytes([IAC, AYT]) + b"b")
        self.assertEqual(self.device.read(3, 3), b"\x03ab")
        self.assertEqual(receive_exactly(self.client, 5, 3), b"[YES]")
        self.assertEqual(quiet_for(self.client, 0.5), b"")


class OnePortOverTap(OnePort):
    """The same cases with the client on a LAN, where nothing stands
    between it and the station's TCP."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("network namespaces need root")
        cls.network = TapNetwork().__enter__()
        try:
            super().setUpClass()
        except BaseException:
            cls.network.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.network.__exit__(None, None, None)


class Sessions(unittest.TestCase):
    def test_a_second_client_is_served_after_the_first_closes(self):
        with Cordwell(config=Cordwell.config(com={1: 9600})) as cw:
            cw.wait_console("Listenning... com1")
            for round in range(2):
                mark = cw.console_position()
                client = open_client(self, cw)
                greet(self, client, 1, 9600)
                client.sendall(b"round%d" % round)
                self.assertEqual(cw.device(1).read(6, 5), b"round%d" % round)
                client.close()
                at = cw.wait_console("Connection closed... com1\n", 20, mark)
                cw.wait_console("Listenning... com1\n", 10, at)

    def test_the_telnet_program_reaches_the_device_and_back(self):
        with Cordwell(config=Cordwell.config(com={1: 9600})) as cw:
            cw.wait_console("Listenning... com1")
            host, port = cw.telnet_address()
            # The telnet program wants a terminal; its output is read from it.
            master, slave = os.openpty()
            telnet = subprocess.Popen(["telnet", host, str(port)], stdin=slave, stdout=slave, stderr=slave,
                                      start_new_session=True)
            os.close(slave)
            self.addCleanup(os.close, master)
            self.addCleanup(telnet.wait)
            self.addCleanup(telnet.kill)
            screen = Output(os.fdopen(master, "rb", buffering=0, closefd=False))
            screen.wait("DEMO CORDWELL", 10)
            screen.wait("close your telnet session to leave.", 5)
            # The relay starts a second after the greeting. The program sends
            # a typed line at its end (with the end of line the terminal
            # typed), and what the device sends back is what shows.
            time.sleep(1.2)
            os.write(master, b"hello\r")
            self.assertEqual(cw.device(1).read(6, 5), b"hello\r")
            cw.device(1).write(b"<from the device>")
            screen.wait("<from the device>", 5)
            mark = cw.console_position()
            telnet.kill()
            cw.wait_console("Connection closed... com1", 20, mark)

    def test_two_ports_serve_two_clients_at_once(self):
        with Cordwell(config=Cordwell.config(com={1: 19200, 2: 38400})) as cw:
            cw.wait_console("Listenning... com2")
            clients = {}
            for _ in range(2):
                client = open_client(self, cw)
                self.assertEqual(receive_exactly(client, len(GREETING)), GREETING)
                line = receive_line(client)
                port = 1 if line == banner(1, 19200) else 2
                self.assertEqual(line, banner(port, 19200 if port == 1 else 38400))
                clients[port] = client
            self.assertEqual(sorted(clients), [1, 2])
            for port, client in clients.items():
                client.sendall(b"to com%d" % port)
            for port in clients:
                self.assertEqual(cw.device(port).read(7, 5), b"to com%d" % port)
                cw.device(port).write(b"from com%d" % port)
            for port, client in clients.items():
                self.assertEqual(receive_exactly(client, 9, 5), b"from com%d" % port)
            # With both ports busy nothing listens: a third client is refused
            # or left unanswered, never joined to a port.
            try:
                third = open_client(self, cw, 3)
                self.assertEqual(quiet_for(third, 1.0), b"")
                third.close()
            except OSError:
                pass
            for client in clients.values():
                client.close()
            cw.wait_console("Connection closed... com1", 20)
            cw.wait_console("Connection closed... com2", 20)

    def test_a_key_on_the_console_ends_the_program_during_a_session(self):
        with Cordwell(config=Cordwell.config(com={1: 9600})) as cw:
            cw.wait_console("Listenning... com1")
            client = open_client(self, cw)
            greet(self, client, 1, 9600)
            status = cw.stop()
            # The kernel's key test at a thread switch ends it with 3, the
            # modem thread's own look with 0: whichever comes first.
            self.assertIn(status, (0, 3), cw.console.text)
            self.assertEqual(receive_exactly(client, 1, 5), b"")  # the connection is gone

    def test_ctrl_c_ends_the_program_cleanly(self):
        with Cordwell(config=Cordwell.config(com={1: 9600})) as cw:
            cw.wait_console("Listenning... com1")
            client = open_client(self, cw)
            greet(self, client, 1, 9600)
            self.assertNotEqual(cw.console_mode(), cw.console_mode_at_start, "the console is not raw while it runs")
            status = cw.interrupt()
            self.assertEqual(status, 3, cw.console.text + cw.errors.text)
            self.assertIn("control break", cw.console.text)
            self.assertEqual(cw.console_mode(), cw.console_mode_at_start, "the console's mode is not restored")
            self.assertEqual(receive_exactly(client, 1, 5), b"")  # the session's connection is closed


class OverTap(unittest.TestCase):
    def test_a_client_on_the_lan_gets_the_greeting_and_relays(self):
        needs_root(self)
        with TapNetwork() as net, Cordwell(config=Cordwell.config(com={1: 9600}), network=net) as cw:
            cw.wait_console("Listenning... com1")
            client = open_client(self, cw)
            greet(self, client, 1, 9600)
            self.assertEqual(quiet_for(client, 1.0), b"")
            client.sendall(b"\xff\xffover tap")
            self.assertEqual(cw.device(1).read(9, 5), b"\xffover tap")
            cw.device(1).write(b"\xffback")
            self.assertEqual(receive_exactly(client, 5, 5), b"\xffback")

    def test_a_client_that_vanishes_without_a_fin_does_not_keep_the_port_busy(self):
        needs_root(self)
        # INACTIVE closes a session that has carried nothing for 3 s.
        config = "INACTIVE=3\n" + Cordwell.config(com={1: 9600})
        with TapNetwork() as net, Cordwell(config=config, network=net) as cw:
            cw.wait_console("Listenning... com1")
            mark = cw.console_position()
            client = open_client(self, cw)
            greet(self, client, 1, 9600)
            net.link_down()
            # Gone without a word: the RST of a zero-linger close is lost too.
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            client.close()
            started = time.monotonic()
            at = cw.wait_console("Connection closed... com1", 120, mark)
            freed_after = time.monotonic() - started
            cw.wait_console("Listenning... com1", 10, at)
            net.link_up()
            again = open_client(self, cw)
            greet(self, again, 1, 9600)
            again.close()
            print(f"port free again {freed_after:.1f} s after the client vanished")


if __name__ == "__main__":
    unittest.main()
