"""The FTP maintenance service against real clients through the
user-mode network's host forward (the cases are in ftp_cases.py), and a
CORDWELL started without a password and with a buffer too small."""
import os
import random
import tempfile
import unittest

from cordwell_harness import Cordwell
from ftp_cases import FtpService
from ftp_clients import Client


class OverUserModeNetwork(FtpService, unittest.TestCase):
    """Through slirp's host forward: the client's PORT names 127.0.0.1, the
    service connects to the control connection's peer, which slirp shows
    as its host alias and forwards to the client."""


class TheFtpProgram(unittest.TestCase):
    """The ftp command a maintainer types (`ftp localhost 2121` in the
    README), through the host forward."""

    def test_it_stores_fetches_and_lists_a_file(self):
        password = "typed-by-hand"
        with Cordwell(config=Cordwell.config(network=f"FTPD.PASSWORD={password}\n")) as cw, \
                tempfile.TemporaryDirectory() as here:
            sent, fetched = os.path.join(here, "sent.bin"), os.path.join(here, "fetched.bin")
            data = random.Random(7).randbytes(70000)
            with open(sent, "wb") as f:
                f.write(data)
            done = Client(cw, password).ftp_program(["binary", f"put {sent} UP.BIN", f"get UP.BIN {fetched}", "ls"])
            self.assertIn("230 User logged in", done.stdout, done.stdout + done.stderr)
            self.assertRegex(done.stdout, r"UP +BIN +70000 ")
            self.assertEqual(done.stdout.count("250 Done"), 3, done.stdout)
            with open(fetched, "rb") as f:
                self.assertEqual(f.read(), data)
            with open(os.path.join(cw.run_dir, "UP.BIN"), "rb") as f:
                self.assertEqual(f.read(), data)


class WithoutAPassword(unittest.TestCase):
    """No FTPD.PASSWORD and a buffer too small for a listing line: the
    console says both once at start, the default buffer is used, and no
    password lets anyone in."""

    def test_the_console_warns_and_no_login_succeeds(self):
        with Cordwell(config=Cordwell.config(network="FTPD.BUFSIZ=20\n")) as cw:
            cw.wait_console("FTP logins are refused")
            self.assertEqual(cw.console.count("ftpd.password is not set"), 1)
            self.assertIn("ftpd.bufsiz 20 is too small (at least 51 bytes); using 512", cw.console.text)
            client = Client(cw, "")
            for password in ("", "anything"):
                done = client.curl(password=password)
                self.assertIn("< 530 Not quite", done.stderr)
                self.assertNotEqual(done.returncode, 0)


class PasswordInTheSettingsSection(unittest.TestCase):
    """The web settings form keeps the password as ftpd.password in the
    settings section; the stack's reader hands it to the service at start
    like the FTPD.PASSWORD line."""

    def test_the_password_from_the_settings_section_lets_the_client_in(self):
        with Cordwell(config=Cordwell.config(settings={"ftpd.password": "kept-by-the-form"})) as cw:
            client = Client(cw, "kept-by-the-form")
            done = client.curl()
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("TCP      CFG", done.stdout)
            self.assertNotIn("ftpd.password is not set", cw.console.text)


if __name__ == "__main__":
    unittest.main()
