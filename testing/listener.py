#!/usr/bin/env python3
"""A bare listener for tests: accepts connections on a Unix socket and closes them.

    listener.py SOCKET [--uid N] [--backlog N] [--hold]

With --uid it binds as whoever started it (root) and then becomes that user before it
listens, so the server a client meets is that user's: another local user who planted a
socket. --hold keeps the connections open without ever answering. SIGTERM ends it.
"""

import argparse
import os
import signal
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("socket")
    parser.add_argument("--uid", type=int)
    parser.add_argument("--backlog", type=int, default=16)
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(args.socket)
    if args.uid is not None:
        os.setgid(args.uid)
        os.setuid(args.uid)
    s.listen(args.backlog)
    held = []
    while True:
        conn, _ = s.accept()
        if args.hold:
            held.append(conn)
        else:
            conn.close()


if __name__ == "__main__":
    main()
