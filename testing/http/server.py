#!/usr/bin/env python3
"""A plain HTTP server on 127.0.0.1 for the tests of the URL endpoint.

    server.py PORT_FILE

It listens on a free port and writes the port's number to PORT_FILE (whole, by a rename).
POST /echo answers with the request's content type and body as a JSON-RPC result,
/bad-utf8 with a 200 body holding the byte FF, /status/N with status N and the body
"failure body". SIGTERM ends it.
"""

import argparse
import http.server
import json
import os


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/echo":
            out = json.dumps({"jsonrpc": "2.0", "id": 1, "result": {
                "content_type": self.headers.get("Content-Type"), "body": body.decode()}}).encode()
            status = 200
        elif self.path == "/bad-utf8":
            out, status = b'{"x":"a\xffb"}', 200
        else:
            out, status = b"failure body", int(self.path.rsplit("/", 1)[1])
        self.send_response(status)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port_file", metavar="PORT_FILE")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
