#!/usr/bin/env python3
"""A loopback FTP server without MLSD whose LIST hides names beginning with "." and does not take "-a".

Usage: list_options_server.py LOG ROOT MODE

The servers that behave so (proftpd and pure-ftpd under some settings, servers that read "-a" as a name) are
not installed here, so this one answers as they do, by MODE:
- "ignore": "LIST -a" lists like a plain LIST (no "." line, dot names left out);
- "refuse": "LIST -a" is answered 501 (an option the server does not know);
- "name": "LIST -a" is answered 550 (no file named "-a");
- "busy": "LIST -a" is answered 450 (a passing refusal, which asks for no other listing);
- "unique": STOU makes an empty file of a name of its own in the working folder and names it in its
  receipt ("150 FILE: ftpXXXXXX"), whatever path its argument gives, as proftpd and pure-ftpd do;
- "nostou": STOU is answered 500 (a command the server does not take with an argument);
- "follow": "LIST -a" lists every name with the folder itself as ".", as vsftpd does, and a link is listed
  as what it leads to, as servers that follow links do, so a link to a folder above reads as a folder that
  lists itself (no MLSD, so no identity facts).

RETR sends a file whole in every mode.

Plain FTP, any user and password, passive data connections (EPSV), binary type only. Folders are those under
ROOT. Listens on 127.0.0.1 on a free port and prints the port on its first line; every command is appended
to LOG as one JSON line {"command", "argument", "session"}, the session numbered by its connection from 1.
Runs until terminated.
"""
import json
import os
import tempfile
import socket
import socketserver
import stat
import sys
import threading
import time

LOG, ROOT, MODE = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
log_lock = threading.Lock()
sessions = [0]


def listing_line(path, name):
    info = os.stat(path) if MODE == "follow" else os.lstat(path)
    kind = "d" if stat.S_ISDIR(info.st_mode) else "-"
    when = time.strftime("%b %d %H:%M", time.gmtime(info.st_mtime))
    return "%srw-r--r--    1 1000     1000     %10d %s %s\r\n" % (kind, info.st_size, when, name)


class Session(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write((text + "\r\n").encode())
        self.wfile.flush()

    def folder(self, argument):
        path = argument if argument.startswith("/") else os.path.join(self.cwd, argument)
        full = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if full != ROOT and not full.startswith(ROOT + "/"):
            return None, None
        return os.path.normpath("/" + os.path.relpath(full, ROOT)).replace("//", "/"), full

    def handle(self):
        self.cwd = "/"
        self.passive = None
        with log_lock:
            sessions[0] += 1
            self.session = sessions[0]
        self.reply("220 list options peer ready")
        for raw in self.rfile:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            command, _, argument = line.partition(" ")
            command = command.upper()
            with log_lock, open(LOG, "a") as log:
                log.write(json.dumps({"command": command, "argument": argument, "session": self.session}) + "\n")
            if command == "USER":
                self.reply("331 Password please")
            elif command == "PASS":
                self.reply("230 Logged in")
            elif command == "TYPE":
                self.reply("200 Binary" if argument == "I" else "504 Binary only")
            elif command == "OPTS":
                self.reply("200 UTF8 on")
            elif command == "PWD":
                self.reply('257 "%s" is the current folder' % self.cwd)
            elif command == "CWD":
                shown, full = self.folder(argument)
                if full is None or not os.path.isdir(full):
                    self.reply("550 No such folder")
                else:
                    self.cwd = shown
                    self.reply("250 Folder changed")
            elif command == "EPSV":
                self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.passive.bind(("127.0.0.1", 0))
                self.passive.listen(1)
                self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.passive.getsockname()[1])
            elif command == "LIST":
                self.list(argument)
            elif command == "RETR":
                self.retr(argument)
            elif command == "STOU" and MODE in ("unique", "nostou"):
                self.stou(argument)
            elif command == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("502 %s not implemented" % command)

    def list(self, argument):
        every = False
        if argument.startswith("-") and MODE == "follow":
            every, argument = True, ""
        if argument.startswith("-"):
            if MODE == "refuse":
                return self.reply("501 Unknown option")
            if MODE == "name":
                return self.reply("550 %s: No such file or directory" % argument)
            if MODE == "busy":
                return self.reply("450 Try again later")
            argument = ""
        _, full = self.folder(argument or self.cwd)
        if self.passive is None:
            return self.reply("425 Use EPSV first")
        if full is None or not os.path.isdir(full):
            self.passive.close()
            self.passive = None
            return self.reply("550 No such folder")
        self.reply("150 Here comes the listing")
        data, _ = self.passive.accept()
        self.passive.close()
        self.passive = None
        names = sorted(os.listdir(full))
        if every:
            data.sendall(listing_line(full, ".").encode())
        for name in names:
            if every or not name.startswith("."):
                data.sendall(listing_line(os.path.join(full, name), name).encode())
        data.close()
        self.reply("226 Listing sent")


    def retr(self, argument):
        if self.passive is None:
            return self.reply("425 Use EPSV first")
        path = argument if argument.startswith("/") else os.path.join(self.cwd, argument)
        full = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not full.startswith(ROOT + "/") or not os.path.isfile(full):
            self.passive.close()
            self.passive = None
            return self.reply("550 No such file")
        self.reply("150 Here comes the file")
        data, _ = self.passive.accept()
        self.passive.close()
        self.passive = None
        with open(full, "rb") as source:
            for chunk in iter(lambda: source.read(65536), b""):
                data.sendall(chunk)
        data.close()
        self.reply("226 Transfer complete")

    def stou(self, argument):
        if MODE == "nostou":
            return self.reply("500 'STOU %s' not understood" % argument)
        if self.passive is None:
            return self.reply("425 Use EPSV first")
        _, folder = self.folder(self.cwd)
        # The file is open before it is named, so a file removed once named is never made again.
        handle, path = tempfile.mkstemp(prefix="ftp", dir=folder)
        self.reply("150 FILE: %s" % os.path.basename(path))
        data, _ = self.passive.accept()
        self.passive.close()
        self.passive = None
        with os.fdopen(handle, "ab") as out:
            for chunk in iter(lambda: data.recv(65536), b""):
                out.write(chunk)
        data.close()
        self.reply("226 Transfer complete")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Session)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
