#!/usr/bin/env python3
"""A loopback HTTP server for client tests.

Usage: redirect_http_server.py LOG_FILE

Listens on 127.0.0.1 on a free port and prints the port on its first line of output. Every request is
appended to LOG_FILE as one JSON line {"method", "path", "user_agent", "body"}. "/moved-here" answers 200;
every other path answers 302 with Location "/moved-here", so a client that follows redirects makes a second
request. Runs until it is terminated.
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(sys.argv[1], "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "user_agent": self.headers.get("User-Agent", ""), "body": body}) + "\n")
        if self.path == "/moved-here":
            answer = b"arrived"
            self.send_response(200)
        else:
            answer = b"moved"
            self.send_response(302)
            self.send_header("Location", "/moved-here")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer)

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = handle_any

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
