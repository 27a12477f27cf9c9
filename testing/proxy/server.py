#!/usr/bin/env python3
"""Proxy stand-in: HTTP/1.1 and JSON-RPC 2.0 on a Unix socket, for tests and the demo.

    server.py [--socket PATH] [--seed FILE] [--record FILE] [--behaviour FILE]

Without --socket it listens where the real proxy server would:
$VELK_SOCKET_DIR/velk_roomdeck/rpc.sock, else $HOME/velk/var/sockets/velk_roomdeck/rpc.sock
(/tmp when HOME is unset), creating the directory and replacing a stale socket file.
SIGTERM removes the socket and exits 0.

It may be started through a symlink or a copy named velk_roomdeck_server in another
directory: methods.py is found next to the real file (os.path.realpath(__file__)), and a
copy that has no methods.py beside it looks in VELK_STANDIN_DIR; standin_common.py is
found in the folder above that one.

--record FILE appends, for every accepted connection, the line "C" and, for every request
read, the line "R <n>" followed by the n raw bytes as received and a line feed.

--behaviour FILE is a JSON object read afresh for every request, so a test may change it
between calls. Members (all optional):
  status         final status code (default 200)
  reason         reason phrase (default: the standard one, or "Unknown")
  body           raw body text in place of the JSON-RPC answer
  body_hex       raw body bytes in hex, e.g. "7bff7d"
  pad            number of spaces appended to the body (a big answer that stays valid JSON)
  raw_hex        the whole answer as raw bytes in hex, sent as is before closing
  framing        "content-length" (default), "chunked", "close" (close-delimited), "none"
  interim        list of 1xx codes sent before the final answer
  close          "on_accept" (close every connection unread), "after_request" (close
                 before any answer), "mid_head", "mid_body"
  delay_ms       wait before answering
  endless        "head" (headers forever), "body" (chunks forever, or with framing
                 "close" bytes forever), "interim" (1xx answers forever), or in
                 chunked coding "chunk_size" (a size line of zeros), "chunk_extension"
                 (one extension) or "trailer" (trailer fields) forever
  content_length value of the Content-Length header in place of the body's size
  requests       list of such objects, the nth applied to the nth request (1-based after
                 the list ends the top-level members apply)
"""

import argparse
import json
import os
import socketserver
import sys
import threading
import time
from http import HTTPStatus

_here = os.path.dirname(os.path.realpath(__file__))
if not os.path.exists(os.path.join(_here, "methods.py")) and os.environ.get("VELK_STANDIN_DIR"):
    _here = os.environ["VELK_STANDIN_DIR"]
sys.path[:0] = [_here, os.path.dirname(os.path.abspath(_here))]
import methods  # noqa: E402
import standin_common as common  # noqa: E402


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, data):
        if not self.path:
            return
        with self.lock:
            with open(self.path, "ab") as f:
                f.write(data)

    def connection(self):
        self.write(b"C\n")

    def request(self, raw):
        self.write(b"R %d\n" % len(raw) + raw + b"\n")


def read_behaviour(path, index):
    if not path:
        return {}
    try:
        with open(path, "rb") as f:
            plan = json.loads(f.read() or b"{}")
    except FileNotFoundError:
        return {}
    per = plan.get("requests") or []
    if 0 <= index < len(per):
        return per[index]
    return {k: v for k, v in plan.items() if k != "requests"}


def reason_of(code):
    try:
        return HTTPStatus(code).phrase
    except ValueError:
        return "Unknown"


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.reader = common.RequestReader(self.request)
        self.server.recorder.connection()

    def handle(self):
        if read_behaviour(self.server.behaviour_path, -1).get("close") == "on_accept":
            return
        while True:
            request = self.reader.read()
            if request is None:
                return
            head, body = request
            self.server.recorder.request(head + b"\r\n\r\n" + body)
            with self.server.count_lock:
                index = self.server.count
                self.server.count += 1
            behaviour = read_behaviour(self.server.behaviour_path, index)
            try:
                keep = self.answer(head, body, behaviour)
            except (BrokenPipeError, ConnectionResetError):
                return
            if not keep:
                return

    def rpc_answer(self, body):
        try:
            request = json.loads(body)
        except ValueError:
            return {"jsonrpc": "2.0", "error": {"code": -32700, "message": "Parse error"}, "id": None}
        rid = request.get("id") if isinstance(request, dict) else None
        if not isinstance(request, dict) or not isinstance(request.get("method"), str):
            return {"jsonrpc": "2.0", "error": {"code": -32600, "message": "Invalid Request"}, "id": rid}
        try:
            with self.server.state_lock:
                result = methods.dispatch(self.server.state, request["method"], request.get("params") or {})
            return {"jsonrpc": "2.0", "result": result, "id": rid}
        except methods.RpcFault as fault:
            return common.fault_answer(fault, rid)

    def answer(self, head, body, b):
        """Sends one answer as `b` says; returns whether the connection stays open."""
        send = self.request.sendall
        if b.get("delay_ms"):
            time.sleep(b["delay_ms"] / 1000.0)
        close = b.get("close")
        if close == "after_request":
            return False
        if "raw_hex" in b:
            send(bytes.fromhex(b["raw_hex"]))
            return False
        for code in b.get("interim") or []:
            send(b"HTTP/1.1 %d %s\r\n\r\n" % (code, reason_of(code).encode()))
        if b.get("endless") == "interim":
            while True:
                send(b"HTTP/1.1 102 Processing\r\n\r\n")

        status = b.get("status", 200)
        if "body_hex" in b:
            payload = bytes.fromhex(b["body_hex"])
        elif "body" in b:
            payload = b["body"].encode("utf-8")
        else:
            payload = json.dumps(self.rpc_answer(body), separators=(",", ":"), ensure_ascii=False).encode()
        payload += b" " * b.get("pad", 0)
        framing = b.get("framing", "content-length")
        reason = b.get("reason", reason_of(status))
        lines = [b"HTTP/1.1 %d %s" % (status, reason.encode()), b"Content-Type: application/json"]
        if b.get("endless") == "head":
            send(lines[0] + b"\r\n")
            while True:
                send(b"X-Filler: " + b"x" * 1000 + b"\r\n")
        if framing == "chunked" or (b.get("endless") and framing != "close"):
            lines.append(b"Transfer-Encoding: chunked")
        elif framing == "close":
            lines.append(b"Connection: close")
        elif framing == "content-length":
            lines.append(b"Content-Length: %d" % b.get("content_length", len(payload)))
        head_bytes = b"\r\n".join(lines) + b"\r\n\r\n"
        if close == "mid_head":
            send(head_bytes[: len(head_bytes) // 2])
            return False
        send(head_bytes)
        endless_chunk = {"chunk_size": (b"", b"0" * 1000),
                         "chunk_extension": (b"10;x=", b"y" * 1000),
                         "trailer": (b"0\r\n", b"X-Filler: " + b"x" * 1000 + b"\r\n")}
        if b.get("endless") in endless_chunk:
            start, filler = endless_chunk[b["endless"]]
            send(start)
            while True:
                send(filler)
        if b.get("endless") == "body":
            chunk = b" " * 0x100000
            if framing != "close":
                chunk = b"100000\r\n" + chunk + b"\r\n"
            while True:
                send(chunk)
        if framing == "none":
            return True
        if close == "mid_body":
            if framing == "chunked":
                send(b"%x\r\n" % len(payload) + payload[: len(payload) // 2])
            else:
                send(payload[: len(payload) // 2])
            return False
        if framing == "chunked":
            # Two chunks with extensions, then a trailer: every part of chunked coding.
            half = len(payload) // 2
            for part in (payload[:half], payload[half:]):
                if part:
                    send(b"%x;ext=1;q=\"v\"\r\n" % len(part) + part + b"\r\n")
            send(b"0;last\r\nX-Trailer: done\r\n\r\n")
            return True
        send(payload)
        return framing != "close"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--socket")
    parser.add_argument("--seed")
    parser.add_argument("--record")
    parser.add_argument("--behaviour")
    args = parser.parse_args()

    path = args.socket or common.default_socket("velk_roomdeck", "rpc.sock")
    if args.seed:
        with open(args.seed, "rb") as f:
            seed = json.load(f)
    else:
        seed = getattr(methods, "DEFAULT_SEED", {})

    common.serve(path, Handler, recorder=Recorder(args.record), behaviour_path=args.behaviour,
                 state=methods.State(seed), state_lock=threading.Lock(), count=0,
                 count_lock=threading.Lock())


if __name__ == "__main__":
    main()
