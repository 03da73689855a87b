"""The FTP maintenance service against real clients through a TAP device
in a network namespace, the clients inside it (the cases are in
ftp_cases.py), and a client whose host drops off the link mid-transfer."""
import os
import signal
import time
import unittest

from cordwell_harness import Cordwell, TapNetwork
from ftp_cases import PASSWORD, FtpService, can_make_namespaces, random_bytes
from ftp_clients import Client


@unittest.skipUnless(can_make_namespaces(), "network namespaces need root and /dev/net/tun")
class OverTap(FtpService, unittest.TestCase):
    """Through a TAP device in a network namespace, the clients inside it."""

    @classmethod
    def make_network(cls):
        return TapNetwork().__enter__()


@unittest.skipUnless(can_make_namespaces(), "network namespaces need root and /dev/net/tun")
class OverTapWhenTheLinkDrops(unittest.TestCase):
    """A client whose host drops off the link in the middle of a RETR and
    forgets the connection: once the link is back, the station's
    retransmissions meet resets, and the next client is served."""

    def test_the_next_client_is_served_after_the_link_comes_back(self):
        with TapNetwork() as net, Cordwell(config=Cordwell.config(network=f"FTPD.PASSWORD={PASSWORD}\n"),
                                           files={"BIG.BIN": random_bytes(4 << 20, 5)}, network=net) as cw:
            client = Client(cw, PASSWORD)
            slow = client.start(["curl", "-sS", "-v", "--ftp-port", "-", "--limit-rate", "200k", "-o", os.devnull,
                                 client.url("BIG.BIN")])
            time.sleep(1.0)
            net.link_down()
            slow.send_signal(signal.SIGKILL)
            slow.wait()
            time.sleep(1.0)
            net.link_up()
            done = client.run(["curl", "-sS", "-v", "--ftp-port", "-", "--max-time", "30", client.url()], tries=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("BIG      BIN     4194304", done.stdout)


if __name__ == "__main__":
    unittest.main()
