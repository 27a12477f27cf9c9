"""What the stand-ins (proxy/, proc/, ui/) share: the environment, the default socket
places, JSON-RPC faults, reading and answering HTTP/1.1 requests, and serving on a Unix
socket until SIGTERM.

Each stand-in puts this file's folder on sys.path before importing it.
"""

import os
import signal
import socketserver

MAX_HEAD = 64 * 1024


def env_text(name):
    """The variable's value, or None when it is unset or not valid UTF-8."""
    value = os.environb.get(name.encode())
    if value is None:
        return None
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return None


def default_socket(program, name):
    """<base>/<program>/<name>, the base being VELK_SOCKET_DIR, else
    $HOME/velk/var/sockets (/tmp when HOME is unset)."""
    base = env_text("VELK_SOCKET_DIR")
    if base is None:
        home = env_text("HOME")
        base = os.path.join(home if home is not None else "/tmp", "velk/var/sockets")
    return os.path.join(base, program, name)


class RpcFault(Exception):
    """A JSON-RPC error answer: code, message and optional data."""

    def __init__(self, code, message, data=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.data = data


def fault_answer(fault, rid):
    """The JSON-RPC error object answering request `rid` with `fault`."""
    error = {"code": fault.code, "message": fault.message}
    if fault.data is not None:
        error["data"] = fault.data
    return {"jsonrpc": "2.0", "error": error, "id": rid}


class RequestReader:
    """Reads requests framed by Content-Length off a connection; bytes past one request
    stay for the next."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def recv_more(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def read(self):
        """(head, body), the head without its closing blank line, or None at the end of
        the stream, for a head over MAX_HEAD or an unreadable Content-Length."""
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > MAX_HEAD or not self.recv_more():
                return None
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                try:
                    length = int(value.strip())
                except ValueError:
                    return None
        self.buf = rest
        while len(self.buf) < length:
            if not self.recv_more():
                return None
        body, self.buf = self.buf[:length], self.buf[length:]
        return head, body


def respond(sock, status, payload):
    """Sends one JSON answer, e.g. status "200 OK", and says the connection closes."""
    head = (f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(payload)}\r\nConnection: close\r\n\r\n")
    sock.sendall(head.encode("ascii") + payload)


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
    # Clients connect in bursts (tests run in parallel); a short backlog refuses them.
    request_queue_size = 128


def serve(path, handler, before_exit=None, **attributes):
    """Serves `handler` on a Unix socket at `path` (its directory created, a stale socket
    replaced), each connection in its own thread, the server carrying `attributes`, until
    SIGTERM or SIGINT; then runs `before_exit`, removes the socket and exits with status 0.

    The main thread serves and takes the signals as SystemExit: its poll wakes it even when
    a signal lands on another thread, which a main thread blocked in a lock wait would miss.
    The handlers are in place before the socket exists, so a stop sent as soon as the
    socket accepts connections still ends cleanly."""

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        server = Server(path, handler)
        for name, value in attributes.items():
            setattr(server, name, value)
        server.serve_forever()
    finally:
        # A second signal while shutting down changes nothing.
        signal.signal(signal.SIGTERM, lambda *_: None)
        signal.signal(signal.SIGINT, lambda *_: None)
        if before_exit is not None:
            before_exit()
        try:
            os.unlink(path)
        except OSError:
            pass
