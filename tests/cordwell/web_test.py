"""CORDWELL's web pages end to end: curl over slirp's host forward and over
a TAP device, against the program serving its shipped page files."""
import os
import shutil
import subprocess
import time
import unittest

from cordwell_harness import Cordwell, TapNetwork, quiet_for, receive_exactly
from web_pages import Curl, PASSWORD, USERID, shipped_files, web_config


def head_and_body(answer):
    """The head ends at the first empty line, "\r\n" or a bare "\n" (the
    page files' own first line)."""
    end = answer.find("\n\r\n")
    bare = answer.find("\n\n")
    if end < 0 or 0 <= bare < end:
        end, length = bare, 2
    else:
        length = 3
    return answer[:end + 1], answer[end + length:]


class ConcurrentClients:
    """Clients at once, on whichever network the test class starts."""

    def test_five_clients_are_served_at_once_and_a_sixth_waits_its_turn(self):
        held = [self.cw.connect(80) for _ in range(5)]
        for s in held:
            s.sendall(b"GET / HTTP/1.0\r\n")
        time.sleep(0.5)
        sixth = self.cw.connect(80)
        sixth.sendall(b"GET /logo.gif HTTP/1.0\r\n\r\n")
        # Every worker is reading a held head: the sixth is connected but
        # not answered yet.
        self.assertEqual(quiet_for(sixth, 1.0), b"")
        for s in held:
            s.sendall(b"\r\n")
        for s in held:
            self.assertIn(b"COM1: available", receive_all(s))
        self.assertIn(b"GIF87a", receive_all(sixth))

    def test_clients_that_close_in_the_middle_of_the_head_leave_the_workers_listening(self):
        early = [self.cw.connect(80) for _ in range(5)]
        for s in early:
            s.sendall(b"GET / HTTP/1.0\r\nHost: x\r\n")
        time.sleep(0.5)
        for s in early:
            s.close()
        time.sleep(0.5)
        # Five at once again: each worker is back.
        again = [self.cw.connect(80) for _ in range(5)]
        for s in again:
            s.sendall(b"GET / HTTP/1.0\r\n")
        time.sleep(0.3)
        for s in again:
            s.sendall(b"\r\n")
        for s in again:
            self.assertIn(b"COM1: available", receive_all(s))



class WebOverSlirp(ConcurrentClients, unittest.TestCase):
    def setUp(self):
        self.cw = Cordwell(config=web_config(**{"syslog.host": "loghost.example"}), files=shipped_files())
        self.cw.start()
        self.curl = Curl(self.cw)
        self.curl.wait_until_served()

    def tearDown(self):
        self.cw.kill()

    def test_the_index_shows_ports_uptime_memory_and_the_graph_without_a_login(self):
        answer = self.curl.get("/")
        head, body = head_and_body(answer)
        self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\nServer: Halvex\r\nConnection: close\r\nDate: "), head)
        self.assertIn("COM1: available<br>", body)
        self.assertIn("COM2: available<br>", body)
        self.assertRegex(body, r" [0-9]+ days, [0-9]+ seconds ")
        self.assertRegex(body, r" [0-9]+ kB ")
        self.assertIn('src="/graph.gif"', body)
        self.assertNotIn("##", body)
        self.assertNotIn("SSI not found", body)
        graph = self.curl.get("/graph.gif")
        self.assertRegex(graph, r"Content-Type: image/gif\r\nExpires: [^\r\n]+\r\n\r\nGIF87a")
        logo = self.curl.get("/logo.gif")
        self.assertIn("Content-Type: image/gif", logo)
        self.assertIn("\r\n\r\nGIF87a", logo)

    @unittest.skipUnless(shutil.which("w3m"), "needs w3m")
    def test_a_text_browser_shows_the_pages_as_text(self):
        host, port = self.cw.http_address()
        for path, expected in (("/", ["Status", "COM1: available", "Serial traffic"]),
                               ("/login.sht", ["Log in", "User id", "Password"]),
                               ("/settings.sht", ["Not logged in"])):
            with self.subTest(path=path):
                shown = subprocess.run(["w3m", "-dump", "-cols", "60", f"http://{host}:{port}{path}"],
                                       capture_output=True, text=True, timeout=30).stdout
                for text in expected:
                    self.assertIn(text, shown)
                self.assertNotIn("<", shown)
                self.assertNotIn("{", shown)  # no stylesheet text either

    def test_an_unknown_form_path_gets_a_whole_answer(self):
        done = subprocess.run(self.curl.command(["-w", "%{http_code}", self.curl.base + "/nothing.cgi"]),
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        head, body = head_and_body(done.stdout.decode("latin-1"))
        self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\n"), head)
        self.assertIn("Content-Type: text/html", head)
        self.assertIn("/nothing.cgi", body)
        self.assertIn("not found", body)
        self.assertTrue(body.endswith("</body></html>\r\n200"), body)

    def test_a_protected_page_without_the_ticket_gives_the_nologged_page(self):
        for path in ("/settings.sht", "/index.sht", "/header.htm"):
            with self.subTest(path=path):
                self.assertIn("Not logged in", self.curl.get(path))
        self.assertIn("Not logged in", self.curl.get("/settings.sht", ticket="A" * 63))

    def test_login_settings_and_logout(self):
        self.assertIn("Not logged in", self.curl.post("/dologin.cgi", {"Userid": USERID, "Password": "wrong"}))
        ticket = self.curl.login()
        self.assertIsNotNone(ticket)
        self.assertEqual(self.curl.login(), ticket)  # the same ticket at every login
        settings = self.curl.get("/settings.sht", ticket=ticket)
        self.assertIn('name="syslog" value="loghost.example', settings)
        self.assertIn("FTP password: not set", settings)

        answer = self.curl.post("/set.cgi", {"smtp": "ops@example.org", "syslog": " new-loghost  "}, ticket=ticket)
        self.assertIn('name="syslog" value="new-loghost', answer)
        self.assertIn('name="smtp" value="ops@example.org', answer)
        config = self.cw.file("TCP.CFG").decode()
        self.assertIn("syslog.host=new-loghost\n", config)
        self.assertIn("email.notify=ops@example.org", config)
        self.assertIn(f"userid={USERID}", config)
        self.assertIn("syslog.host=loghost.example", self.cw.file("TCP.BAK").decode())
        self.curl.post("/set.cgi", {"ftppass": "ftp-secret"}, ticket=ticket)
        settings = self.curl.get("/settings.sht", ticket=ticket)
        self.assertIn("FTP password: set", settings)
        self.assertNotIn("ftp-secret", settings)

        logout = self.curl.post("/dologout.cgi", {}, ticket=ticket)
        self.assertIn("Set-Cookie: ticket=; Path=/; Max-Age=0", logout)
        self.assertIn("Logged out", logout)
        self.assertIn("Not logged in", self.curl.get("/settings.sht", ticket=ticket))
        self.assertNotEqual(self.curl.login(), ticket)

    def test_many_requests_in_a_row_are_all_served(self):
        started = time.monotonic()
        for i in range(40):
            with self.subTest(i=i):
                self.assertIn("GIF87a", self.curl.get("/logo.gif"))
        self.assertLess(time.monotonic() - started, 30)


def receive_all(sock, timeout=10.0):
    got = bytearray()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        chunk = receive_exactly(sock, 65536, max(0.1, deadline - time.monotonic()))
        if not chunk:
            break
        got += chunk
    sock.close()
    return bytes(got)


@unittest.skipUnless(os.geteuid() == 0, "a TAP device in a network namespace needs root")
class WebOverTap(ConcurrentClients, unittest.TestCase):
    def setUp(self):
        self.net = TapNetwork().__enter__()
        self.cw = Cordwell(config=web_config(), files=shipped_files(), network=self.net)
        self.cw.start()
        self.curl = Curl(self.cw)
        self.curl.wait_until_served()

    def tearDown(self):
        self.cw.kill()
        self.net.__exit__(None, None, None)

    def test_index_login_and_settings_over_tap(self):
        curl = self.curl
        self.assertIn("COM1: available", curl.get("/"))
        self.assertIn("Not logged in", curl.get("/settings.sht"))
        ticket = curl.login()
        self.assertIsNotNone(ticket)
        answer = curl.post("/set.cgi", {"syslog": "tap-loghost"}, ticket=ticket)
        self.assertIn('value="tap-loghost', answer)
        self.assertIn("syslog.host=tap-loghost", self.cw.file("TCP.CFG").decode())
        self.assertIn("Logged out", curl.post("/dologout.cgi", {}, ticket=ticket))
        self.assertIn("Not logged in", curl.get("/settings.sht", ticket=ticket))


if __name__ == "__main__":
    unittest.main()
