"""What CORDWELL's web end-to-end tests share: the shipped page files for
the run directory, a configuration with a web login, and curl as the
client (run inside the namespace for a TAP network)."""
import os
import re
import subprocess
import time

from cordwell_harness import Cordwell

HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPED = os.path.join(HERE, "..", "..", "terminal", "defaults", "web")
USERID = "admin"
PASSWORD = "pa&ss=word"
TICKET = re.compile(r"Set-Cookie: ticket=([A-Q]{63}); Path=/; HttpOnly; SameSite=Strict\r\n")


def shipped_files():
    """The page files as the run directory's web directory gets them."""
    files = {}
    for name in os.listdir(SHIPPED):
        with open(os.path.join(SHIPPED, name), "rb") as f:
            files[f"web/{name}"] = f.read()
    return files


def web_config(network="", **settings):
    values = {"userid": USERID, "password": PASSWORD}
    values.update(settings)
    return Cordwell.config(com={1: 9600, 2: 19200}, settings=values, network=network)


class Curl:
    """curl against one CORDWELL: each call one request, the head and body
    as text."""

    def __init__(self, cordwell):
        self.cordwell = cordwell
        host, port = cordwell.http_address()
        self.base = f"http://{host}:{port}"

    def command(self, arguments):
        command = ["curl", "-s", "-i", "--max-time", "20"] + arguments
        if self.cordwell.network is not None:
            command = ["ip", "netns", "exec", self.cordwell.network.namespace] + command
        return command

    def run(self, path, *arguments, ticket=None):
        cookie = ["--cookie", f"ticket={ticket}"] if ticket else []
        done = subprocess.run(self.command(cookie + list(arguments) + [self.base + path]), capture_output=True,
                              timeout=60)
        return done.stdout.decode("latin-1")

    def get(self, path, ticket=None):
        return self.run(path, ticket=ticket)

    def post(self, path, fields, ticket=None):
        arguments = []
        for name, value in fields.items():
            arguments += ["--data-urlencode", f"{name}={value}"]
        return self.run(path, *arguments, ticket=ticket)

    def wait_until_served(self, timeout=15.0):
        """The workers start just after the console's last start-up line:
        waits until the index is served."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.get("/").startswith("HTTP/1.1 200 OK"):
                return
            time.sleep(0.1)
        raise AssertionError("the web server did not answer")

    def login(self):
        answer = self.post("/dologin.cgi", {"Userid": USERID, "Password": PASSWORD})
        found = TICKET.search(answer)
        return found.group(1) if found else None
