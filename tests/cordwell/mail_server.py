#!/usr/bin/python3
"""A mail gateway for CORDWELL's end-to-end tests, on Debian's aiosmtpd.

Listens on ADDRESS:PORT, prints "ready" once it accepts connections, and
prints every message it accepts as one JSON line (envelope sender,
recipients, the message text) on standard output. With --refuse-recipient
every RCPT is answered with 550, so no message can be accepted; with
--recipient-delay SECONDS the answer to RCPT comes that much later. Runs
until it is terminated.
"""
import argparse
import asyncio
import json
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Gateway:
    def __init__(self, refuse_recipient, recipient_delay):
        self.refuse_recipient = refuse_recipient
        self.recipient_delay = recipient_delay

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.recipient_delay:
            print(json.dumps({"delaying": address}), flush=True)
            await asyncio.sleep(self.recipient_delay)
        if self.refuse_recipient:
            print(json.dumps({"refused": address}), flush=True)
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        print(json.dumps({
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "text": envelope.content.decode("latin-1"),
        }), flush=True)
        return "250 2.0.0 accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--refuse-recipient", action="store_true")
    parser.add_argument("--recipient-delay", type=float, default=0)
    options = parser.parse_args()
    controller = Controller(Gateway(options.refuse_recipient, options.recipient_delay), hostname=options.address,
                            port=options.port, ready_timeout=10)
    controller.start()
    print("ready", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
