#!/usr/bin/env python3
"""A static HTTPS file server on loopback for the demo's update server.

serve_https.py --root DIR --cert PEM --key PEM --port-file FILE [--delay SECONDS] [--hold FILE]

Listens on 127.0.0.1 at a free port, writes that port to FILE, serves the files
below DIR (query strings such as "?random=..." are ignored) and waits DELAY
seconds before each answer, so a demo can watch the updater's window. With
--hold, answers also wait until FILE exists (a test opens the gate when it has
seen what it waits for).
"""
import argparse
import functools
import http.server
import os
import ssl
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    delay = 0.0
    hold = None

    def do_GET(self):
        while self.hold and not os.path.exists(self.hold):
            time.sleep(0.05)
        if self.delay:
            time.sleep(self.delay)
        super().do_GET()

    def log_message(self, fmt, *args):
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--hold")
    a = p.parse_args()
    Handler.delay = a.delay
    Handler.hold = a.hold
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=os.path.abspath(a.root)))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
