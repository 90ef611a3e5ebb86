#!/usr/bin/env python3
"""A loopback HTTP server for client tests.

Usage: redirect_http_server.py LOG_FILE

Listens on 127.0.0.1 on a free port and prints the port on its first line of output. Every request is
appended to LOG_FILE as one JSON line {"method", "path", "user_agent", "body"}. "/moved-here" answers 200;
"/permanent" answers 301 and every other path 302, both with Location "/moved-here", so a client that follows
redirects makes a second request. "/trickle" answers 200 with ten bytes, one a second; "/stall" answers 200
with one byte, then nothing for 3 seconds, then the rest; "/held" answers 200 with one byte, then the other
nine once "/release" is asked for (or after 60 seconds), logging whether it was released; "/large" answers 200
with 4 MiB of "y". Runs until it is terminated.
"""
import http.server
import json
import sys
import threading
import time

RELEASED = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(sys.argv[1], "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "user_agent": self.headers.get("User-Agent", ""), "body": body}) + "\n")
        if self.path in ("/trickle", "/stall"):
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            pauses = [1] * 10 if self.path == "/trickle" else [0, 3] + [0] * 8
            for pause in pauses:
                time.sleep(pause)
                self.wfile.write(b"x")
                self.wfile.flush()
            return
        if self.path == "/held":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            released = RELEASED.wait(60)
            with open(sys.argv[1], "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": "-", "path": "/held:rest", "user_agent": "",
                                      "body": "released" if released else "timed out"}) + "\n")
            self.wfile.write(b"x" * 9)
            return
        if self.path == "/release":
            RELEASED.set()
        if self.path == "/large":
            self.send_response(200)
            self.send_header("Content-Length", str(4 << 20))
            self.end_headers()
            self.wfile.write(b"y" * (4 << 20))
            return
        if self.path == "/moved-here":
            answer = b"arrived"
            self.send_response(200)
        else:
            answer = b"moved"
            self.send_response(301 if self.path == "/permanent" else 302)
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
