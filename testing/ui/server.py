#!/usr/bin/env python3
"""A stand-in for the proxy server's web UI, for tests and the demo.

    server.py [SOCKET]

Answers GET /health with 200 on its Unix socket, every other request with 404. The
socket is the argument, or <socket base>/velk_roomdeck/ui.sock, the base being
VELK_SOCKET_DIR or $HOME/velk/var/sockets (/tmp when HOME is unset). SIGTERM removes
the socket and exits 0.
"""

import argparse
import os
import socketserver
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import standin_common as common  # noqa: E402


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        got = common.RequestReader(self.request).read()
        if got is None:
            return  # a probe, or a client that went away
        parts = got[0].split(b"\r\n", 1)[0].split()
        if len(parts) >= 2 and parts[0] == b"GET" and parts[1] == b"/health":
            common.respond(self.request, "200 OK", b'{"status":"ok"}')
        else:
            common.respond(self.request, "404 Not Found", b'{"status":"not found"}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("socket", nargs="?", help="socket path (default: from the environment)")
    args = parser.parse_args()
    common.serve(args.socket or common.default_socket("velk_roomdeck", "ui.sock"), Handler)


if __name__ == "__main__":
    main()
