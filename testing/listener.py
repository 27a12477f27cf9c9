#!/usr/bin/env python3
"""A bare listener for tests: accepts connections on a Unix socket and closes them.

    listener.py SOCKET [--uid N] [--bind-as-user] [--backlog N] [--hold]
                [--record FILE] [--answer BODY]

With --uid it binds as whoever started it (root) and then becomes that user before it
listens, so the server a client meets is that user's: another local user who planted a
socket. With --bind-as-user as well it becomes that user before it binds, so that the
socket file is theirs too, made in a directory of theirs. --hold keeps the connections
open without ever answering. --record appends every byte received to FILE (opened before
the user changes). --answer reads each request and answers it with HTTP 200 and BODY.
SIGTERM ends it.
"""

import argparse
import os
import signal
import socket
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("socket")
    parser.add_argument("--uid", type=int)
    parser.add_argument("--bind-as-user", action="store_true")
    parser.add_argument("--backlog", type=int, default=16)
    parser.add_argument("--hold", action="store_true")
    parser.add_argument("--record")
    parser.add_argument("--answer")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    record = open(args.record, "ab", buffering=0) if args.record else None

    def become_user():
        if args.uid is not None:
            os.setgroups([])
            os.setgid(args.uid)
            os.setuid(args.uid)

    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if args.bind_as_user:
        become_user()
    s.bind(args.socket)
    if not args.bind_as_user:
        become_user()
    s.listen(args.backlog)
    held = []
    while True:
        conn, _ = s.accept()
        if args.hold:
            held.append(conn)
            continue
        if args.answer is not None or record is not None:
            request = read_request(conn)
            if record is not None:
                record.write(request)
            if args.answer is not None and request:
                body = args.answer.encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        conn.close()


if __name__ == "__main__":
    main()
