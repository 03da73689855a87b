"""Real FTP clients against CORDWELL's FTP service for the end-to-end tests:
curl in active mode (--ftp-port -), lftp with passive mode off, and
Python's ftplib, each run where the network is (inside the namespace for
a TapNetwork).

The service serves one client at a time on one socket: while a session
closes, the next connection is refused. A client that was refused before
it saw the greeting is started again; any other failure is the result."""
import ftplib
import subprocess
import tempfile
import time

from cordwell_harness import in_thread

GREETED = "220 Login"


class Client:
    def __init__(self, cw, password):
        self.cw = cw
        self.password = password
        self.network = cw.network
        self.host, self.port = cw.ftp_address()

    # ---- running a program ---------------------------------------------

    def command(self, words):
        if self.network is None:
            return words
        return ["ip", "netns", "exec", self.network.namespace] + words

    def run(self, words, timeout=120, tries=30, input=None):
        """Runs a client program until it got past the greeting (`input`
        its standard input); its completed process (stdout and stderr as
        text)."""
        for _ in range(tries):
            done = subprocess.run(self.command(words), capture_output=True, text=True, timeout=timeout,
                                  errors="replace", input=input)
            if done.returncode == 0 or GREETED in done.stdout + done.stderr:
                return done
            time.sleep(0.3)
        return done

    def start(self, words, tries=30):
        """A client program in the background, once it has been greeted
        (`words` must make it say what it receives on stderr, as curl -v
        does)."""
        for _ in range(tries):
            log = tempfile.TemporaryFile()
            process = subprocess.Popen(self.command(words), stdout=subprocess.DEVNULL, stderr=log)
            for _ in range(100):
                log.seek(0)
                if GREETED.encode() in log.read():
                    process.log = log  # what it said, for a test that fails
                    return process
                if process.poll() is not None:
                    break
                time.sleep(0.02)
            process.kill()
            process.wait()
            log.close()
            time.sleep(0.3)
        raise AssertionError(f"{words[0]} was never greeted")

    # ---- curl -------------------------------------------------------------

    def url(self, name="", password=None):
        return f"ftp://maint:{self.password if password is None else password}@{self.host}:{self.port}/{name}"

    def curl(self, *arguments, name="", password=None):
        return self.run(["curl", "-sS", "-v", "--ftp-port", "-", "--max-time", "100"] + list(arguments) +
                        [self.url(name, password)])

    # ---- lftp -------------------------------------------------------------

    def lftp(self, script, password=None):
        settings = ("set ftp:passive-mode off; set net:max-retries 1; set net:timeout 20; "
                    "set cmd:fail-exit yes; ")
        return self.run(["lftp", "-d", "-u", f"maint,{self.password if password is None else password}", "-p", str(self.port),
                         "-e", settings + script + "; bye", self.host])

    # ---- the ftp program -----------------------------------------------------

    def ftp_program(self, commands):
        """The classic ftp command (Debian's tnftp) typing `commands` after
        logging in. It asks for passive mode first and, refused, goes on
        with PORT."""
        script = f"user maint {self.password}\n" + "".join(c + "\n" for c in commands) + "quit\n"
        return self.run(["ftp", "-n", "-v", self.host, str(self.port)], input=script)

    # ---- ftplib -------------------------------------------------------------

    def session(self, body):
        """Runs body(ftp) on a logged-in ftplib session made where the
        network is; its result."""
        def inside():
            ftp = None
            for _ in range(30):
                try:
                    ftp = ftplib.FTP(timeout=30)
                    ftp.connect(self.host, self.port)
                    break
                except (OSError, EOFError, ftplib.Error):
                    ftp.close()
                    ftp = None
                    time.sleep(0.3)
            if ftp is None:
                raise AssertionError("the service never greeted")
            ftp.set_pasv(False)
            ftp.login("maint", self.password)
            value = body(ftp)
            try:
                ftp.quit()
            except (OSError, EOFError, ftplib.Error):
                ftp.close()
            return value

        return in_thread(self.network.namespace if self.network is not None else None, inside)
