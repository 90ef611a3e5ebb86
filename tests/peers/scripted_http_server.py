#!/usr/bin/env python3
"""A loopback HTTP server that answers as a test scripts it.

Usage: scripted_http_server.py LOG_FILE SCRIPT_FILE

Listens on 127.0.0.1 on a free port and prints the port on its first line of output. For every request it
reads SCRIPT_FILE, a JSON list of rules {"method", "path", "status", "headers", "body"}; the first rule whose
method and raw request path match answers (a missing method or path matches any). A rule may give its body
as "head", "fill" (one character) and "size" instead: head, then fill up to size bytes, then "tail". Without
a rule the answer is 404. "encoding" names the body's encoding (default utf-8; latin-1 writes a byte per
character, for bodies that are not UTF-8). "cut" (a count of bytes) sends only that many bytes of the body
announced whole and then closes the connection. A "{port}" in a header value or body is replaced by the server's port. Every
request is appended to LOG_FILE as one JSON line {"method", "path", "headers", "body_size"} before it is
answered. Runs until it is terminated.
"""
import http.server
import json
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with open(sys.argv[1], "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body_size": len(body)}) + "\n")
        with open(sys.argv[2], encoding="utf-8") as script:
            rules = json.load(script)
        port = str(self.server.server_address[1])
        rule = next((r for r in rules if r.get("method", self.command) == self.command
                     and r.get("path", self.path) == self.path), {"status": 404})
        if "size" in rule:
            head = rule.get("head", "").encode()
            tail = rule.get("tail", "").encode()
            answer = head + rule["fill"].encode() * (rule["size"] - len(head) - len(tail)) + tail
        else:
            answer = rule.get("body", "").replace("{port}", port).encode(rule.get("encoding", "utf-8"))
        self.send_response(rule["status"])
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value.replace("{port}", port))
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        if self.command != "HEAD":
            if "cut" in rule:
                self.wfile.write(answer[:rule["cut"]])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(answer)

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = handle_any
    do_PROPFIND = do_MKCOL = do_MOVE = handle_any

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
