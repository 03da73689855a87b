"""CORDWELL's traffic graph end to end: /graph.gif fetched with curl over
slirp's host forward decodes (Pillow) to the 200 x 49 graph, shows the
bytes a telnet session relays within the next sample, and two clients
asking at once both get whole images."""
import io
import subprocess
import threading
import time
import unittest

from PIL import Image

from cordwell_harness import GREETING, Cordwell, receive_exactly, receive_line, telnet_connect

RED = 1           # the colour of the data line
TOP_ROW = 1       # image row 1 is canvas row 48, the highest a line reaches
AXIS_ROW = 40     # image row 40 is canvas row 9, the x axis
SAMPLE_SECONDS = 5


def fetch_graph(cordwell):
    """The head and the body of one GET /graph.gif made with curl."""
    host, port = cordwell.http_address()
    done = subprocess.run(["curl", "-s", "-i", "--max-time", "20", f"http://{host}:{port}/graph.gif"],
                          capture_output=True, timeout=60)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def decode(body):
    image = Image.open(io.BytesIO(body))
    image.load()
    return image


def red_columns(image, row):
    pixels = image.load()
    return [x for x in range(image.width) if pixels[x, row] == RED]


def red_rows(image):
    pixels = image.load()
    return sorted({y for y in range(image.height) for x in range(image.width) if pixels[x, y] == RED})


class GraphOverSlirp(unittest.TestCase):
    def setUp(self):
        self.cw = Cordwell(config=Cordwell.config(com={1: 9600}))
        self.cw.start()

    def tearDown(self):
        self.cw.kill()

    def test_graph_shows_the_bytes_a_telnet_session_relays_within_the_next_sample(self):
        head, body = fetch_graph(self.cw)
        self.assertIn("Content-Type: image/gif", head)
        idle = decode(body)
        self.assertEqual((idle.format, idle.mode, idle.size), ("GIF", "P", (200, 49)))
        # No traffic yet: every sample is 0 and the line lies on the axis.
        self.assertEqual(red_rows(idle), [AXIS_ROW])

        client = telnet_connect(self.cw.telnet_address())
        self.addCleanup(client.close)
        self.assertEqual(receive_exactly(client, len(GREETING)), GREETING)
        self.assertIn(b"COM1", receive_line(client))  # the banner
        device = self.cw.device(1)
        to_device = bytes(range(32, 127)) * 20
        client.sendall(to_device)
        self.assertEqual(device.read(len(to_device)), to_device)
        to_client = b"OK\r\n" * 300
        device.write(to_client)
        self.assertEqual(receive_exactly(client, len(to_client)), to_client)
        relayed_at = time.monotonic()

        busy = decode(fetch_graph(self.cw)[1])
        self.assertLess(time.monotonic() - relayed_at, SAMPLE_SECONDS)
        # The relayed bytes are the largest sample, at the top, in one of
        # the last two intervals (the one in progress, or the one just
        # sampled if a sample fell during the relay).
        top = red_columns(busy, TOP_ROW)
        self.assertTrue(top and min(top) >= 169, top)

        # At the next sample the peak moves one interval to the left.
        deadline = time.monotonic() + SAMPLE_SECONDS + 2
        later = top
        while later == top and time.monotonic() < deadline:
            time.sleep(0.5)
            later = red_columns(decode(fetch_graph(self.cw)[1]), TOP_ROW)
        self.assertTrue(later and min(later) == min(top) - 10, (top, later))

    def test_two_clients_asking_at_once_get_whole_images(self):
        answers = [None, None]

        def ask(i):
            answers[i] = fetch_graph(self.cw)

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for head, body in answers:
            self.assertIn("Content-Type: image/gif", head)
            self.assertTrue(body.startswith(b"GIF87a") and body.endswith(b"\x00\x3b"), body[-8:])
            self.assertEqual(decode(body).size, (200, 49))
        # Nothing was relayed in between: the same graph twice.
        self.assertEqual(answers[0][1], answers[1][1])


if __name__ == "__main__":
    unittest.main()
