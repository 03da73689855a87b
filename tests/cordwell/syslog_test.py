"""Syslog events reaching a UDP listener on Linux, over a TAP device in a
network namespace and over the user-mode network (slirp: the host at
10.0.2.2 is the namespace's own loopback): "cordwell started" at start-up,
then "connection arrived" and "connection closed" around a telnet session,
each one datagram to port 514 with the priority field for daemon.err and
nothing else; nothing at all without a syslog host; and a host changed in
the web settings form takes the next event."""
import socket
import unittest

from cordwell_harness import GREETING, Cordwell, TapNetwork, receive_exactly
from mail_networks import SlirpInNamespace, needs_root, station_sees_linux_at, udp_listener_inside
from web_pages import Curl, shipped_files, web_config


def next_datagram(listener, timeout):
    """(payload, sender) of the next datagram, or None."""
    listener.settimeout(timeout)
    try:
        return listener.recvfrom(2048)
    except socket.timeout:
        return None


class Events:
    """The checks shared by both networks (a mixin of unittest cases whose
    make_network() gives a TapNetwork-like object)."""

    def setUp(self):
        needs_root(self)
        self.net = self.make_network().__enter__()
        self.addCleanup(self.net.__exit__)
        self.listener = udp_listener_inside(self.net, self.net.linux_ip, 514)
        self.addCleanup(self.listener.close)

    def start(self, settings=None, config=None, files=None):
        config = config or Cordwell.config(com={1: 9600}, settings=settings)
        cw = Cordwell(config=config, files=files, network=self.net, env=getattr(self.net, "station_env", {}))
        self.addCleanup(cw.kill)
        cw.start()
        cw.wait_console("Listenning... com1", 20)
        return cw

    def expect(self, payload, cw, listener=None):
        got = next_datagram(listener or self.listener, 10)
        self.assertIsNotNone(got, f"no {payload!r}; console:\n{cw.console.text}")
        data, sender = got
        self.assertEqual(data, payload)
        self.assertNotEqual(sender[1], 0)
        return sender

    def telnet_session(self, cw):
        mark = cw.console_position()
        client = cw.connect()
        self.assertEqual(receive_exactly(client, len(GREETING)), GREETING)
        cw.wait_console("connection arrived... assigned to com", 10, mark)
        return client, mark

    def end_session(self, cw, client, mark):
        client.close()
        cw.wait_console("Connection closed... com", 20, mark)

    def test_start_and_a_telnet_session_give_three_events_in_order(self):
        cw = self.start({"syslog.host": station_sees_linux_at(self.net)})
        self.expect(b"<27>cordwell started", cw)
        client, mark = self.telnet_session(cw)
        self.expect(b"<27>connection arrived", cw)
        self.assertIsNone(next_datagram(self.listener, 1), "nothing while the session runs")
        self.end_session(cw, client, mark)
        self.expect(b"<27>connection closed", cw)
        self.assertIsNone(next_datagram(self.listener, 1), "one datagram for each event")

    def test_without_a_syslog_host_nothing_is_sent(self):
        cw = self.start({"userid": "admin"})
        self.assertIn("No syslogging configured.", cw.console.text)
        self.end_session(cw, *self.telnet_session(cw))
        self.assertIsNone(next_datagram(self.listener, 2))


class OverTap(Events, unittest.TestCase):
    make_network = TapNetwork

    def test_the_datagrams_come_from_the_station(self):
        cw = self.start({"syslog.host": self.net.linux_ip})
        sender = self.expect(b"<27>cordwell started", cw)
        self.assertEqual(sender[0], self.net.station_ip)

    def test_a_host_changed_in_the_web_form_takes_the_next_event(self):
        second = self.net.station_ip.rsplit(".", 1)[0] + ".3"
        self.net.sh(self.net.inside(f"ip addr add {second}/24 dev {self.net.tap}"))
        moved = udp_listener_inside(self.net, second, 514)
        self.addCleanup(moved.close)
        cw = self.start(config=web_config(**{"syslog.host": self.net.linux_ip}), files=shipped_files())
        self.expect(b"<27>cordwell started", cw)
        curl = Curl(cw)
        ticket = curl.login()
        self.assertIsNotNone(ticket, cw.console.text)
        self.assertIn("200 OK", curl.post("/set.cgi", {"syslog": second}, ticket=ticket))
        self.assertIn(f"syslog.host={second}", cw.file("TCP.CFG").decode("latin-1"))
        client, mark = self.telnet_session(cw)
        self.expect(b"<27>connection arrived", cw, listener=moved)
        self.end_session(cw, client, mark)
        self.expect(b"<27>connection closed", cw, listener=moved)
        self.assertIsNone(next_datagram(self.listener, 1), "nothing more to the old host")


class OverSlirp(Events, unittest.TestCase):
    make_network = SlirpInNamespace


if __name__ == "__main__":
    unittest.main()
