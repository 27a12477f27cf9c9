#!/usr/bin/env python3
"""A stand-in for the proxy server's web UI, for tests and the demo.

Answers GET /health with 200 on its Unix socket, every other request with 404. The
socket is the argument, or <socket base>/velk_roomdeck/ui.sock, the base being
VELK_SOCKET_DIR or $HOME/velk/var/sockets (/tmp when HOME is unset). SIGTERM removes
the socket and exits 0.
"""

import os
import signal
import socketserver
import sys
import threading


def env_text(name):
    """The variable's value, or None when it is unset or not valid UTF-8."""
    value = os.environb.get(name.encode())
    if value is None:
        return None
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return None


def default_socket_path():
    base = env_text("VELK_SOCKET_DIR")
    if base is None:
        home = env_text("HOME")
        base = os.path.join(home if home is not None else "/tmp", "velk/var/sockets")
    return os.path.join(base, "velk_roomdeck", "ui.sock")


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request_line = self.rfile.readline(8192)
        if not request_line:
            return
        while True:
            line = self.rfile.readline(8192)
            if line in (b"\r\n", b"\n", b""):
                break
        parts = request_line.split()
        if len(parts) >= 2 and parts[0] == b"GET" and parts[1] == b"/health":
            status, body = "200 OK", b'{"status":"ok"}'
        else:
            status, body = "404 Not Found", b'{"status":"not found"}'
        self.wfile.write((f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\n"
                          f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
                         .encode("ascii") + body)


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else default_socket_path()
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    server = Server(path, Handler)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    threading.Thread(target=server.serve_forever, daemon=True).start()
    while not done.wait(3600):
        pass
    # The serving thread is a daemon; leaving is enough to stop it, and quicker than
    # waiting for its poll to notice a shutdown request.
    try:
        os.unlink(path)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
