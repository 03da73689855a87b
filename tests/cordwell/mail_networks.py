"""What the mail and syslog end-to-end tests share: the namespace in which
CORDWELL runs on the user-mode network with the test's own loopback, and a
UDP socket made inside a namespace."""
import os
import socket
import subprocess

from cordwell_harness import TapNetwork, in_thread



def needs_root(test):
    if os.geteuid() != 0:
        test.skipTest("network namespaces need root")


class SlirpInNamespace(TapNetwork):
    """A namespace with only its loopback up, in which CORDWELL runs on the
    user-mode network: what the station sends to 10.0.2.2 reaches the
    namespace's 127.0.0.1, so ports 25 and 514 there are the test's own, and
    the namespace's port 23 is forwarded to the station's."""

    station_env = {"PC_NET": "slirp", "PC_HOSTFWD": "tcp:127.0.0.1:23-:23"}
    host_seen_by_station = "10.0.2.2"

    def __enter__(self):
        subprocess.run(f"ip netns del {self.namespace}", shell=True, capture_output=True)
        self.sh(f"ip netns add {self.namespace}")
        self.sh(self.inside("ip link set lo up"))
        self.linux_ip = "127.0.0.1"    # where the test's servers listen
        self.station_ip = "127.0.0.1"  # where the forwards are
        return self

    def config_lines(self):
        return "MY_IP=DHCP\n"


def station_sees_linux_at(net):
    """The address the station reaches the test's servers at."""
    return getattr(net, "host_seen_by_station", net.linux_ip)


def udp_listener_inside(net, address, port):
    """A UDP socket bound to address:port inside the namespace (a socket
    keeps the namespace it was made in)."""
    def make():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, port))
        return s

    return in_thread(net.namespace, make)
