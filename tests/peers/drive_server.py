#!/usr/bin/env python3
"""A loopback stand-in for Google's OAuth 2.0 endpoints and the Drive API v3, as far as Plovik uses them.

Usage: drive_server.py LOG_FILE CLIENT_ID [CLIENT_SECRET]

Listens on 127.0.0.1 on a free port and prints the port on its first line of output. Written from Google's
published behaviour of the requests Plovik sends:

OAuth, at the paths of Google's endpoints:
- GET /o/oauth2/v2/auth: checks the client, the redirect to a loopback address, response_type "code", the
  S256 challenge and a state, then answers 302 to "<redirect_uri>?code=...&state=..." (or "error=access_denied"
  when told to refuse).
- POST /token: "authorization_code" (checks the code, redirect_uri, client, secret and that SHA-256 of the
  verifier is the challenge) and "refresh_token" grants; "invalid_grant" for a bad or revoked grant.
- POST /revoke: "token" in the form or the query, a refresh or an access token; ends the refresh token it
  names or came from and every access token made from that (200), else 400 "invalid_token".

Drive, under /drive/v3 and /upload/drive/v3: about, files list, get (metadata and alt=media), export, create,
update (PATCH), copy, drives list, and resumable upload sessions (POST, PUT chunks with Content-Range, 308 with
or without "Range", DELETE 204). Every Drive request needs a live bearer token (else 401 with Google's JSON
error), and any query key that the request does not use is answered 400.

Control requests under /_control/ (JSON body, JSON answer), never logged:
- "reset": empties the store, the log, the faults and the tokens; "configure": sets options (see OPTIONS);
- "put": adds an item (fields of a Drive file, plus "parents", "data", "trashed", "sharedWithMe", "exports");
- "drive": adds a shared drive {"id", "name", "createdTime"}; "quota": sets {"limit", "usage"} (null: absent);
- "grant": makes a refresh and an access token as a finished sign-in would; answers both;
- "expire": makes every access token a refused one;
- "fault": appends rules: {"method", "path" (prefix of the path without query), "times", and one of
  "status" (with "reason", "message", "body", "content_type", "headers"), "drop" (closes the connection
  without answering), "delay" (seconds before answering normally), "hold" (never answers: the request waits
  until the peer ends), "accept" (an upload chunk of which only the first n bytes are kept, answered 308)};
  the first rule that matches a request and has times left acts on it;
- "revoked": the refresh tokens revoked so far;
- "items": the store; "log": every other request so far: {"method", "path", "query" ([name, value] pairs),
  "raw_query", "headers" (lower-case names), "body" (text, or null past 64 KiB), "body_size"}.
Runs until it is terminated.
"""
import base64
import hashlib
import http.server
import json
import secrets
import sys
import threading
import time
import urllib.parse

CLIENT_ID = sys.argv[2]
CLIENT_SECRET = sys.argv[3] if len(sys.argv) > 3 else None
FOLDER = "application/vnd.google-apps.folder"
SCOPE = "https://www.googleapis.com/auth/drive"
FILE_FIELDS = ("id,name,mimeType,size,modifiedTime,createdTime,driveId,shortcutDetails(targetId,targetMimeType),"
               "owners(displayName),capabilities(canEdit,canAddChildren)")
FILE_KEYS = ["id", "name", "mimeType", "size", "modifiedTime", "createdTime", "driveId", "shortcutDetails",
             "owners", "capabilities"]
# What the token endpoint answers a code exchange with: "full" (the Drive scope and a refresh token),
# "narrow" (another scope), "no_scope", "no_refresh", "empty_refresh", "html", "error_500". A hang is a
# "delay" fault on /token.
OPTIONS = {"token_answer": "full", "refuse_consent": False, "account": "user@example.com",
           "display_name": "Test User", "expires_in": 3600, "page_size": None}

lock = threading.Lock()
state = {}


def reset():
    state.clear()
    state.update(items={}, drives=[], quota={"limit": "16106127360", "usage": "1048576"}, log=[], faults=[],
                 codes={}, refresh={}, access={}, issuer={}, sessions={}, counter=0)
    add_item({"id": "root", "name": "My Drive", "mimeType": FOLDER, "parents": []})


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())


def new_id(prefix="f"):
    state["counter"] += 1
    return "%s%04d%s" % (prefix, state["counter"], secrets.token_hex(4))


def add_item(fields):
    item = {"parents": ["root"], "trashed": False, "owners": [{"displayName": OPTIONS["display_name"]}],
            "capabilities": {"canEdit": True, "canAddChildren": True}, "createdTime": now_text(),
            "modifiedTime": now_text(), "mimeType": "application/octet-stream", "data": ""}
    item.update(fields)
    if "id" not in item:
        item["id"] = new_id()
    state["items"][item["id"]] = item
    return item


def file_json(item):
    out = {key: item[key] for key in FILE_KEYS if key in item}
    if item["mimeType"] != FOLDER and not item["mimeType"].startswith("application/vnd.google-apps."):
        out["size"] = str(len(item["data"].encode("latin-1")))
    return out


def google_error(status, reason, message):
    return json.dumps({"error": {"code": status, "message": message,
                                 "errors": [{"domain": "global", "reason": reason, "message": message}]}})


class Refusal(Exception):
    def __init__(self, status, reason, message):
        super().__init__(message)
        self.status, self.reason, self.message = status, reason, message


def unescape_q_id(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    wbufsize = 1 << 16
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        headers = dict(headers or {})
        for name, value in headers.items():
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def answer_json(self, status, value, headers=None):
        self.answer(status, json.dumps(value), dict({"Content-Type": "application/json; charset=UTF-8"},
                                                    **(headers or {})))

    def handle_any(self):
        split = urllib.parse.urlsplit(self.path)
        path, raw_query = split.path, split.query
        query = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path.startswith("/_control/"):
            with lock:
                self.control(path[len("/_control/"):], json.loads(body or b"{}"))
            return
        with lock:
            state["log"].append({"method": self.command, "path": path, "query": [list(p) for p in query],
                                 "raw_query": raw_query,
                                 "headers": {k.lower(): v for k, v in self.headers.items()},
                                 "body": body.decode("utf-8", "replace") if len(body) <= 65536 else None,
                                 "body_size": len(body)})
            fault = self.take_fault(path)
        self.accept_limit = None
        if fault is not None:
            if fault.get("drop"):
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if "accept" in fault:
                self.accept_limit = fault["accept"]
            elif "delay" in fault:
                time.sleep(fault["delay"])
            elif fault.get("hold"):
                threading.Event().wait()
            elif "status" in fault:
                status = fault["status"]
                if "body" in fault:
                    text = fault["body"]
                elif "reason" in fault or "message" in fault:
                    text = google_error(status, fault.get("reason", ""), fault.get("message", ""))
                else:
                    text = ""
                self.answer(status, text, dict({"Content-Type": fault.get("content_type", "application/json")},
                                               **fault.get("headers", {})))
                return
        try:
            with lock:
                self.route(path, query, body)
        except Refusal as refusal:
            self.answer_json(refusal.status, json.loads(google_error(refusal.status, refusal.reason,
                                                                     refusal.message)))

    def take_fault(self, path):
        for rule in state["faults"]:
            if rule.get("method", self.command) != self.command or not path.startswith(rule.get("path", "")):
                continue
            if rule.get("times", 1) <= 0:
                continue
            rule["times"] = rule.get("times", 1) - 1
            return rule
        return None

    def control(self, what, body):
        if what == "reset":
            reset()
            self.answer_json(200, {})
        elif what == "configure":
            OPTIONS.update(body)
            self.answer_json(200, OPTIONS)
        elif what == "put":
            self.answer_json(200, file_json(add_item(body)))
        elif what == "drive":
            state["drives"].append(body)
            add_item({"id": body["id"], "name": body["name"], "mimeType": FOLDER, "parents": [],
                      "driveId": body["id"]})
            self.answer_json(200, body)
        elif what == "quota":
            state["quota"] = body
            self.answer_json(200, body)
        elif what == "grant":
            refresh, access = "1//" + secrets.token_urlsafe(24), "ya29." + secrets.token_urlsafe(24)
            state["refresh"][refresh] = True
            state["access"][access] = True
            state["issuer"][access] = refresh
            self.answer_json(200, {"refresh_token": refresh, "access_token": access})
        elif what == "expire":
            for token in state["access"]:
                state["access"][token] = False
            self.answer_json(200, {})
        elif what == "fault":
            state["faults"].extend(body if isinstance(body, list) else [body])
            self.answer_json(200, {})
        elif what == "items":
            self.answer_json(200, state["items"])
        elif what == "log":
            self.answer_json(200, state["log"])
        elif what == "revoked":
            self.answer_json(200, [t for t, live in state["refresh"].items() if not live])
        else:
            self.answer_json(404, {})

    # --- OAuth

    def route(self, path, query, body):
        if path == "/o/oauth2/v2/auth" and self.command == "GET":
            return self.authorize(dict(query))
        if path == "/token" and self.command == "POST":
            return self.token(dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)))
        if path == "/revoke" and self.command == "POST":
            return self.revoke(dict(query), dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)))
        if path.startswith("/upload/drive/v3/files"):
            return self.upload(path, query, body)
        if path.startswith("/drive/v3/"):
            self.check_bearer()
            return self.drive(path[len("/drive/v3"):], query, body)
        self.answer(404, "Not Found", {"Content-Type": "text/html"})

    def authorize(self, query):
        redirect = query.get("redirect_uri", "")
        if query.get("client_id") != CLIENT_ID or not redirect.startswith("http://127.0.0.1:") \
                or query.get("response_type") != "code" or query.get("code_challenge_method") != "S256" \
                or not query.get("code_challenge") or not query.get("state"):
            return self.answer(400, "invalid_request", {"Content-Type": "text/html"})
        if OPTIONS["refuse_consent"]:
            target = redirect + "?" + urllib.parse.urlencode({"error": "access_denied", "state": query["state"]})
        else:
            code = "4/" + secrets.token_urlsafe(16)
            state["codes"][code] = {"challenge": query["code_challenge"], "redirect_uri": redirect,
                                    "scope": query.get("scope", "")}
            target = redirect + "?" + urllib.parse.urlencode({"state": query["state"], "code": code,
                                                              "scope": query.get("scope", "")})
        self.answer(302, "", {"Location": target})

    def token(self, form):
        variant = OPTIONS["token_answer"]
        if form.get("client_id") != CLIENT_ID or form.get("client_secret") != CLIENT_SECRET:
            return self.answer_json(401, {"error": "invalid_client", "error_description": "The OAuth client was not found."})
        grant = form.get("grant_type")
        if grant == "authorization_code":
            record = state["codes"].pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if record is None or record["redirect_uri"] != form.get("redirect_uri") or record["challenge"] != challenge:
                return self.answer_json(400, {"error": "invalid_grant", "error_description": "Bad Request"})
            if variant == "html":
                return self.answer(200, "<html>sign in</html>", {"Content-Type": "text/html"})
            if variant == "error_500":
                return self.answer(500, "", {"Content-Type": "text/plain"})
            refresh, access = "1//" + secrets.token_urlsafe(24), "ya29." + secrets.token_urlsafe(24)
            state["refresh"][refresh] = True
            state["access"][access] = True
            state["issuer"][access] = refresh
            answer = {"access_token": access, "expires_in": OPTIONS["expires_in"], "token_type": "Bearer",
                      "scope": {"narrow": "https://www.googleapis.com/auth/drive.file", "no_scope": None}.get(variant, SCOPE),
                      "refresh_token": {"no_refresh": None, "empty_refresh": ""}.get(variant, refresh)}
            return self.answer_json(200, {k: v for k, v in answer.items() if v is not None})
        if grant == "refresh_token":
            if not state["refresh"].get(form.get("refresh_token", "")):
                return self.answer_json(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
            access = "ya29." + secrets.token_urlsafe(24)
            state["access"][access] = True
            state["issuer"][access] = form["refresh_token"]
            return self.answer_json(200, {"access_token": access, "expires_in": OPTIONS["expires_in"],
                                          "scope": SCOPE, "token_type": "Bearer"})
        self.answer_json(400, {"error": "unsupported_grant_type", "error_description": "Invalid grant_type"})

    def revoke(self, query, form):
        # The token comes in the form body or in the query. Revoking a refresh token ends the access tokens
        # made from it; revoking an access token ends the refresh token it came from, and with it the rest.
        token = form.get("token", query.get("token", ""))
        refresh = token if token in state["refresh"] else state["issuer"].get(token)
        if refresh is None or not state["refresh"].get(refresh):
            return self.answer_json(400, {"error": "invalid_token", "error_description": "Token expired or revoked"})
        state["refresh"][refresh] = False
        for access, issuer in state["issuer"].items():
            if issuer == refresh:
                state["access"][access] = False
        return self.answer_json(200, {})

    # --- Drive

    def check_bearer(self):
        authorization = self.headers.get("Authorization", "")
        if not authorization.startswith("Bearer ") or not state["access"].get(authorization[len("Bearer "):]):
            raise Refusal(401, "authError", "Request had invalid authentication credentials.")

    @staticmethod
    def allow(query, keys):
        for name, _ in query:
            if name not in keys:
                raise Refusal(400, "invalidParameter", "Invalid field selection %s" % name)

    def item(self, item_id):
        item = state["items"].get(item_id)
        if item is None:
            raise Refusal(404, "notFound", "File not found: %s." % item_id)
        return item

    def drive(self, path, query, body):
        args = dict(query)
        parts = [urllib.parse.unquote(p) for p in path.split("/")[1:]]
        if parts == ["about"] and self.command == "GET":
            self.allow(query, {"fields"})
            quota = {k: v for k, v in (state["quota"] or {}).items() if v is not None}
            return self.answer_json(200, {"user": {"emailAddress": OPTIONS["account"],
                                                   "displayName": OPTIONS["display_name"]},
                                          "storageQuota": quota})
        if parts == ["drives"] and self.command == "GET":
            self.allow(query, {"pageSize", "fields", "pageToken"})
            return self.page("drives", state["drives"], args, int(args.get("pageSize", "10")))
        if parts == ["files"] and self.command == "GET":
            self.allow(query, {"pageSize", "fields", "supportsAllDrives", "includeItemsFromAllDrives", "q",
                               "corpora", "driveId", "pageToken"})
            return self.list_files(args)
        if parts == ["files"] and self.command == "POST":
            self.allow(query, {"supportsAllDrives", "fields"})
            fields = json.loads(body)
            parent = self.item(fields["parents"][0])
            if not parent["capabilities"]["canAddChildren"]:
                raise Refusal(403, "insufficientFilePermissions",
                              "The user does not have sufficient permissions for this file.")
            item = add_item({"name": fields["name"], "mimeType": fields.get("mimeType", "application/octet-stream"),
                             "parents": fields["parents"], "driveId": parent.get("driveId")})
            if item["driveId"] is None:
                del item["driveId"]
            return self.answer_json(200, file_json(item))
        if len(parts) == 2 and parts[0] == "files" and self.command == "GET":
            item = self.item(parts[1])
            if args.get("alt") == "media":
                self.allow(query, {"alt", "supportsAllDrives"})
                if item["mimeType"].startswith("application/vnd.google-apps."):
                    raise Refusal(403, "fileNotDownloadable", "Only files with binary content can be downloaded.")
                return self.answer(200, item["data"].encode("latin-1"), {"Content-Type": item["mimeType"]})
            self.allow(query, {"supportsAllDrives", "fields"})
            return self.answer_json(200, file_json(item))
        if len(parts) == 3 and parts[0] == "files" and parts[2] == "export" and self.command == "GET":
            self.allow(query, {"mimeType"})
            item = self.item(parts[1])
            exported = item.get("exports", {}).get(args.get("mimeType", ""))
            if exported is None:
                raise Refusal(400, "badRequest", "The requested conversion is not supported.")
            return self.answer(200, exported.encode("latin-1"), {"Content-Type": args["mimeType"]})
        if len(parts) == 2 and parts[0] == "files" and self.command == "PATCH":
            self.allow(query, {"supportsAllDrives", "fields", "addParents", "removeParents"})
            item = self.item(parts[1])
            if not item["capabilities"]["canEdit"]:
                raise Refusal(403, "insufficientFilePermissions",
                              "The user does not have sufficient permissions for this file.")
            change = json.loads(body or b"{}")
            if "name" in change:
                item["name"] = change["name"]
            if "trashed" in change:
                item["trashed"] = change["trashed"]
            if "removeParents" in args:
                item["parents"] = [p for p in item["parents"] if p != args["removeParents"]]
            if "addParents" in args:
                self.item(args["addParents"])
                item["parents"].append(args["addParents"])
            item["modifiedTime"] = now_text()
            return self.answer_json(200, file_json(item))
        if len(parts) == 3 and parts[0] == "files" and parts[2] == "copy" and self.command == "POST":
            self.allow(query, {"supportsAllDrives", "fields"})
            source = self.item(parts[1])
            fields = json.loads(body)
            self.item(fields["parents"][0])
            copy = dict(source, id=new_id(), name=fields.get("name", source["name"]), parents=fields["parents"],
                        createdTime=now_text())
            state["items"][copy["id"]] = copy
            return self.answer_json(200, file_json(copy))
        raise Refusal(404, "notFound", "Not found")

    def list_files(self, args):
        q = args.get("q", "")
        if q == "sharedWithMe = true and trashed = false":
            items = [i for i in state["items"].values() if i.get("sharedWithMe") and not i["trashed"]]
        elif q.startswith("'") and q.endswith("' in parents and trashed = false"):
            folder = unescape_q_id(q[1:-len("' in parents and trashed = false")])
            self.item(folder)
            drive = self.item(folder).get("driveId")
            if drive is not None and (args.get("corpora") != "drive" or args.get("driveId") != drive):
                raise Refusal(400, "badRequest", "A shared drive ID must be given with corpora=drive.")
            items = [i for i in state["items"].values() if folder in i["parents"] and not i["trashed"]]
        else:
            raise Refusal(400, "invalid", "Invalid Value")
        return self.page("files", [file_json(i) for i in items], args,
                         OPTIONS["page_size"] or int(args.get("pageSize", "100")))

    def page(self, key, entries, args, size):
        start = int(args.get("pageToken", "0") or 0)
        answer = {"kind": "drive#list", key: entries[start:start + size]}
        if start + size < len(entries):
            answer["nextPageToken"] = str(start + size)
        self.answer_json(200, answer)

    # --- resumable upload

    def upload(self, path, query, body):
        args = dict(query)
        if self.command == "POST":
            self.check_bearer()
            self.allow(query, {"uploadType", "supportsAllDrives", "fields"})
            if args.get("uploadType") != "resumable":
                raise Refusal(400, "badRequest", "Unsupported upload type")
            fields = json.loads(body)
            self.item(fields["parents"][0])
            upload_id = secrets.token_urlsafe(12)
            state["sessions"][upload_id] = {"fields": fields, "data": b""}
            port = self.server.server_address[1]
            return self.answer(200, "", {"Location": "http://127.0.0.1:%d/upload/drive/v3/files?uploadType=resumable"
                                                     "&upload_id=%s" % (port, upload_id)})
        session = state["sessions"].get(args.get("upload_id", ""))
        if session is None:
            raise Refusal(404, "notFound", "Upload session not found")
        if self.command == "DELETE":
            del state["sessions"][args["upload_id"]]
            return self.answer(204)
        if self.command != "PUT":
            raise Refusal(405, "badRequest", "Method not allowed")
        self.check_bearer()
        content_range = self.headers.get("Content-Range", "")
        if not content_range.startswith("bytes "):
            raise Refusal(400, "badRequest", "Missing Content-Range")
        span, _, total = content_range[len("bytes "):].partition("/")
        if span != "*":
            first, _, last = span.partition("-")
            if int(first) != len(session["data"]) or int(last) - int(first) + 1 != len(body):
                raise Refusal(400, "badRequest", "Content-Range does not follow the data held")
            if self.accept_limit is not None:
                session["data"] += body[:self.accept_limit]
                return self.answer(308, "", {"Range": "bytes=0-%d" % (len(session["data"]) - 1)})
            session["data"] += body
        if total != "*" and int(total) == len(session["data"]):
            fields = session["fields"]
            item = add_item({"name": fields["name"], "mimeType": fields.get("mimeType", "application/octet-stream"),
                             "parents": fields["parents"], "data": session["data"].decode("latin-1")})
            del state["sessions"][args["upload_id"]]
            return self.answer_json(200, file_json(item))
        headers = {"Range": "bytes=0-%d" % (len(session["data"]) - 1)} if session["data"] else {}
        self.answer(308, "", headers)

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = do_PATCH = handle_any


reset()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
