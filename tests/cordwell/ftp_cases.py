"""The FTP service's end-to-end cases, run over each kind of network by
ftp_test.py (the user-mode network's host forward) and ftp_tap_test.py (a
TAP device): curl in active mode and lftp with passive mode off log in,
list, store and fetch 0, 1, 512 bytes and a megabyte byte for byte in
binary and ASCII type, delete; a wrong password, ABOR during a RETR
(Python's ftplib), a small file's RETR that waits for no timer tick, a
large one whose end waits for no delayed acknowledgement, and clients that
vanish in the middle of a transfer, after which the next client is
served."""
import os
import random
import signal
import statistics
import time

from cordwell_harness import Cordwell
from ftp_clients import Client
from ftp_stalled_reader import STALLED

STALLED_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ftp_stalled_reader.py")

PASSWORD = "maint-2-secret"
SIZES = (0, 1, 512, 1 << 20)


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def text_bytes(size, seed):
    """Text with Unix line ends: what an ASCII transfer carries unchanged
    from one Linux client back to another."""
    chance = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += bytes(chance.choice(b"abcdefghij KLMNOP0123456789") for _ in range(chance.randrange(0, 70)))
        out += b"\n"
    return bytes(out[:size])


def log_text(log):
    log.seek(0)
    return log.read().decode(errors="replace")


def wait_for_text(log, text, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if text in log_text(log):
            return True
        time.sleep(0.05)
    return False


def to_network_text(data):
    return data.replace(b"\n", b"\r\n")


class FtpService:
    """The tests, run by a subclass that chooses the network."""

    network = None

    @classmethod
    def setUpClass(cls):
        cls.net = cls.make_network()
        files = {"AUTOEXEC.BAT": b"x" * 1234, "BIG.BIN": random_bytes(4 << 20, 4), "SUB/INSIDE.TXT": b"in\r\n"}
        cls.cw = Cordwell(config=Cordwell.config(network=f"FTPD.PASSWORD={PASSWORD}\n"), files=files,
                          network=cls.net).start()
        cls.client = Client(cls.cw, PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.cw.kill()
        if cls.net:
            cls.net.__exit__(None, None, None)

    @classmethod
    def make_network(cls):
        return None

    def path(self, name):
        return os.path.join(self.cw.run_dir, name)

    def local(self, name):
        return os.path.join(self.cw.run_dir, "..", f"{os.path.basename(self.cw.run_dir)}-{name}")

    def write_local(self, name, data):
        with open(self.local(name), "wb") as f:
            f.write(data)
        self.addCleanup(lambda: os.path.exists(self.local(name)) and os.remove(self.local(name)))
        return self.local(name)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def assertOk(self, done):
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    # ---- curl ---------------------------------------------------------------

    def test_curl_lists_the_drive_in_fixed_columns(self):
        done = self.client.curl()
        self.assertOk(done)
        lines = done.stdout.splitlines()
        self.assertIn("AUTOEXEC BAT        1234", [line[:24] for line in lines])
        self.assertIn("SUB              <DIR>", [line[:22] for line in lines])
        self.assertTrue(all(len(line) == 48 for line in lines), lines)
        self.assertIn("< 150 Openning data connection", done.stderr)
        self.assertIn("< 250 Done", done.stderr)

    def test_curl_stores_and_fetches_byte_for_byte_in_binary_type(self):
        for size in SIZES:
            with self.subTest(size=size):
                data = random_bytes(size, size)
                name = f"B{size}.BIN"
                self.assertOk(self.client.curl("-T", self.write_local(name, data), name=name))
                self.assertEqual(self.read(self.path(name)), data)
                back = self.local(name + ".back")
                self.addCleanup(lambda path=back: os.path.exists(path) and os.remove(path))
                self.assertOk(self.client.curl("-o", back, name=name))
                self.assertEqual(self.read(back), data)

    def test_curl_stores_and_fetches_byte_for_byte_in_ascii_type(self):
        for size in SIZES:
            with self.subTest(size=size):
                data = text_bytes(size, size + 1)
                name = f"A{size}.TXT"
                done = self.client.curl("--use-ascii", "-T", self.write_local(name, data), name=name)
                self.assertOk(done)
                self.assertIn("< 200 ASCII mode", done.stderr)
                # The file holds what came over the wire: the network's CR LF.
                self.assertEqual(self.read(self.path(name)), to_network_text(data))
                back = self.local(name + ".back")
                self.addCleanup(lambda path=back: os.path.exists(path) and os.remove(path))
                self.assertOk(self.client.curl("--use-ascii", "-o", back, name=name))
                self.assertEqual(self.read(back), data)

    def test_curl_deletes_a_file_and_is_told_when_there_is_none(self):
        with open(self.path("GONE.TXT"), "wb") as f:
            f.write(b"bye")
        done = self.client.curl("-Q", "DELE GONE.TXT")
        self.assertOk(done)
        self.assertIn('< 250 File deleted - "GONE.TXT"', done.stderr)
        self.assertFalse(os.path.exists(self.path("GONE.TXT")))
        done = self.client.curl("-Q", "DELE GONE.TXT")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('< 550 Not Deleted - "GONE.TXT"', done.stderr)

    def test_a_wrong_password_is_not_quite(self):
        done = self.client.curl(password="wrong")
        self.assertEqual(done.returncode, 67, done.stderr)  # login denied
        self.assertIn("< 530 Not quite", done.stderr)

    # ---- lftp ---------------------------------------------------------------

    def test_lftp_puts_gets_lists_and_removes_in_both_types(self):
        binary = random_bytes(1 << 20, 7)
        text = text_bytes(70000, 8)
        up_binary = self.write_local("L.BIN", binary)
        up_text = self.write_local("L.TXT", text)
        back_binary, back_text = self.local("L.BIN.back"), self.local("L.TXT.back")
        for path in (back_binary, back_text):
            self.addCleanup(lambda path=path: os.path.exists(path) and os.remove(path))
        done = self.client.lftp(f"put {up_binary} -o LFTP.BIN; put -a {up_text} -o LFTP.TXT; "
                                f"get LFTP.BIN -o {back_binary}; get -a LFTP.TXT -o {back_text}; ls")
        self.assertOk(done)
        self.assertEqual(self.read(self.path("LFTP.BIN")), binary)
        self.assertEqual(self.read(back_binary), binary)
        self.assertEqual(self.read(back_text), text)
        self.assertIn("LFTP     BIN     1048576", done.stdout)
        done = self.client.lftp("rm LFTP.BIN; rm LFTP.TXT")
        self.assertOk(done)
        self.assertIn('<--- 250 File deleted - "LFTP.BIN"', done.stderr)
        self.assertFalse(os.path.exists(self.path("LFTP.BIN")))

    def test_lftp_is_refused_with_a_wrong_password(self):
        done = self.client.lftp("ls", password="nope")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("<--- 530 Not quite", done.stderr)

    # ---- ftplib: ABOR -------------------------------------------------------

    def test_abor_during_a_retr_is_answered_426_then_the_final_reply(self):
        def abort_early(ftp):
            ftp.voidcmd("TYPE I")
            data = ftp.transfercmd("RETR BIG.BIN")
            first = data.recv(1000)
            # The client stops reading: the transfer stalls on its window.
            abort_reply = ftp.abort()
            final = ftp.getresp()
            data.close()
            return first, abort_reply, final

        first, abort_reply, final = self.client.session(abort_early)
        self.assertTrue(first)
        self.assertEqual(abort_reply, "426 Aborting at user's request")
        self.assertEqual(final, "226 ABOR command successful")

    def test_a_small_retr_waits_for_no_timer_tick(self):
        # The machine's clock ticks every 55 ms. A transfer whose steps wait
        # for ticks (at its start and at its end) takes about that long;
        # one of 1234 bytes that never waits takes a few milliseconds.
        def fetch_times(ftp):
            ftp.voidcmd("TYPE I")
            times = []
            for _ in range(9):
                data = ftp.transfercmd("RETR AUTOEXEC.BAT")
                start = time.monotonic()
                got = b""
                while chunk := data.recv(65536):
                    got += chunk
                data.close()
                reply = ftp.voidresp()
                times.append(time.monotonic() - start)
                self.assertEqual((len(got), reply), (1234, "250 Done"))
            return times

        times = self.client.session(fetch_times)
        self.assertLess(statistics.median(times), 0.020, [f"{t * 1000:.1f} ms" for t in times])

    def test_the_end_of_a_retr_waits_for_no_delayed_acknowledgement(self):
        # The station closes a RETR's data connection once the client has
        # acknowledged every byte. A last segment the client's TCP takes for
        # one of a stream, with more to follow, gets its acknowledgement
        # only when the client's delayed-acknowledgement timer runs out
        # (40 ms on Linux), and the client's end of data waits that long
        # after its last byte.
        size = len(self.read(self.path("BIG.BIN")))

        def end_gaps(ftp):
            ftp.voidcmd("TYPE I")
            gaps = []
            for _ in range(8):
                data = ftp.transfercmd("RETR BIG.BIN")
                got = 0
                while got < size and (chunk := data.recv(65536)):
                    got += len(chunk)
                last_byte = time.monotonic()
                rest = data.recv(65536)
                gaps.append(time.monotonic() - last_byte)
                data.close()
                self.assertEqual((got, rest, ftp.voidresp()), (size, b"", "250 Done"))
            return gaps

        gaps = self.client.session(end_gaps)
        self.assertLess(max(gaps), 0.020, [f"{gap * 1000:.1f} ms" for gap in gaps])

    # ---- clients that vanish ------------------------------------------------

    def vanish_during(self, words, then_check, mid_transfer=None):
        """Starts a slow transfer, kills its client half-way (its host then
        closes or resets the connections) and runs the check. The client
        is half-way once it said `mid_transfer`, or else after a while."""
        client = self.client.start(words)
        if mid_transfer:
            self.assertTrue(wait_for_text(client.log, mid_transfer, 30),
                            "the client never got half-way:\n" + log_text(client.log))
        else:
            time.sleep(1.5)
        if client.poll() is not None:
            self.fail("the transfer was over before the client vanished:\n" + log_text(client.log))
        client.log.close()
        client.send_signal(signal.SIGKILL)
        client.wait()
        then_check()

    def test_a_client_that_vanishes_mid_retr_is_followed_by_the_next(self):
        # A client that reads on, even one limited in rate, may have the
        # whole file before it is killed: the host's buffers take it in a
        # moment.
        self.vanish_during(["/usr/bin/python3", STALLED_READER, self.client.host, str(self.client.port), PASSWORD,
                            "BIG.BIN"],
                           lambda: self.assertOk(self.client.curl("-o", os.devnull, name="AUTOEXEC.BAT")),
                           mid_transfer=STALLED)

    def test_a_client_that_vanishes_mid_stor_keeps_what_came_and_the_next_is_served(self):
        data = random_bytes(4 << 20, 11)
        up = self.write_local("PART.BIN", data)
        self.vanish_during(["curl", "-sS", "-v", "--ftp-port", "-", "--limit-rate", "200k", "-T", up,
                            self.client.url("PART.BIN")],
                           lambda: self.assertOk(self.client.curl()))
        kept = self.read(self.path("PART.BIN"))
        self.assertGreater(len(kept), 0)
        self.assertLess(len(kept), len(data))
        self.assertEqual(kept, data[:len(kept)])




def can_make_namespaces():
    return os.geteuid() == 0 and os.access("/dev/net/tun", os.R_OK | os.W_OK)
