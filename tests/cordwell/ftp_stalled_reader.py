"""An FTP client that fetches a file in active mode and stops reading after
its first bytes, as a client left by its user does: the rest stays unread
until the process is killed, however fast the network and the host's
buffers are. The FTP end-to-end tests kill it in the middle of a RETR. It
says on stderr what it was greeted with and how much it read.

usage: ftp_stalled_reader.py HOST PORT PASSWORD NAME"""
import ftplib
import sys
import time

STALLED = "stalled after"


def main(host, port, password, name):
    ftp = ftplib.FTP(timeout=30)
    print(ftp.connect(host, int(port)), file=sys.stderr, flush=True)
    ftp.set_pasv(False)
    ftp.login("maint", password)
    ftp.voidcmd("TYPE I")
    data = ftp.transfercmd("RETR " + name)
    first = data.recv(1000)
    print(f"{STALLED} {len(first)} bytes", file=sys.stderr, flush=True)
    time.sleep(3600)


if __name__ == "__main__":
    main(*sys.argv[1:])
