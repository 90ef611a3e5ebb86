#!/usr/bin/env python3
"""A loopback S3 server for the S3 location's tests, written from the service's documented behaviour.

Usage: s3_server.py BUCKET ACCESS_KEY SECRET_KEY REGION [SESSION_TOKEN [EXPIRED_TOKEN]]

Listens on 127.0.0.1 on a free port and prints the port on its first line of output. Runs until terminated.

Object requests are path-style: /{bucket}/{key}, the key percent-decoded once. Every request must carry a
valid AWS Signature Version 4 "Authorization" header, checked here from the raw request line and the listed
SignedHeaders (every x-amz-* header must be signed): a wrong access key gives 403 InvalidAccessKeyId, a wrong
signature 403 SignatureDoesNotMatch, a payload that does not match x-amz-content-sha256 400
XAmzContentSHA256Mismatch, a clock more than 15 minutes off 403 RequestTimeTooSkewed, a missing or wrong
session token 400 InvalidToken (EXPIRED_TOKEN gives 400 ExpiredToken), another region 301 PermanentRedirect
with "x-amz-bucket-region".

HEAD, GET (If-Match), PUT (If-None-Match "*", If-Match) and DELETE (If-Match) of objects; ListObjectsV2
with prefix, delimiter, max-keys, continuation-token and encoding-type=url. ETags are the quoted MD5 of the
content, as for single PUTs.

Control requests, unsigned, under /_control/ (a bucket name never begins with "_"), JSON in and out:
- POST /_control/put {"key" or "keys", "data"}: another client writes objects (no condition).
- POST /_control/delete {"key"}: another client deletes an object.
- GET /_control/objects: {key: {"size", "sha256", "etag"}} of the store.
- GET /_control/log: every S3 request so far: {"method", "path", "query", "headers", "status"}.
- GET /_control/held: the names of requests held now; POST /_control/release {"name"} lets them go on.
- POST /_control/fault {"method", "key" (optional), "list" (optional: true for listings only), "times", and
  what to do}: the next matching requests are treated so. What to do: "before": a list of {"put": key,
  "data"} or {"delete": key} applied to the store before the request is handled (another client between two
  requests); "status", "body", "headers": a raw answer instead; "etag": the ETag answered by HEAD or PUT, or listed for
  the key "etag_key"; "no_etag": PUT answers without ETag; "status_override": the status of a GET answer;
  "cut": the connection is closed halfway through a GET body; "listing": a raw ListBucketResult body;
  "repeat_token": listings answer this continuation token on every truncated page; "hold": a name under which
  the request, once verified, waits until released.
"""
import base64
import datetime
import email.utils
import hashlib
import hmac
import http.server
import json
import sys
import threading
import time
import urllib.parse

NAMESPACE = "http://s3.amazonaws.com/doc/2006-03-01/"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()

# sys.argv[1] is the log file every loopback peer is given; this one answers its requests through
# "/_control/log" instead.
BUCKET, ACCESS_KEY, SECRET_KEY, REGION = sys.argv[2:6]
SESSION_TOKEN = sys.argv[6] if len(sys.argv) > 6 else ""
EXPIRED_TOKEN = sys.argv[7] if len(sys.argv) > 7 else ""

lock = threading.Lock()
store = {}  # key -> {"data": bytes, "etag": str, "modified": float}
faults = []
log = []
holds = {}  # name -> threading.Event; a held request waits until its name is released


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def error_document(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message></Error>'
            % (code, xml_escape(message))).encode()


def uri_encode(text, keep_slash=False):
    return urllib.parse.quote(text, safe="-_.~" + ("/" if keep_slash else ""))


def canonical_query(raw):
    pairs = []
    for piece in raw.split("&"):
        if not piece:
            continue
        name, _, value = piece.partition("=")
        pairs.append((uri_encode(urllib.parse.unquote(name)), uri_encode(urllib.parse.unquote(value))))
    return "&".join("%s=%s" % pair for pair in sorted(pairs))


def signing_key(date, region):
    key = hmac.new(("AWS4" + SECRET_KEY).encode(), date.encode(), hashlib.sha256).digest()
    for part in (region, "s3", "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return key


class Refusal(Exception):
    def __init__(self, status, code, message, headers=None):
        super().__init__(message)
        self.status, self.code, self.message, self.headers = status, code, message, headers or {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # One write per answer: headers and body leave together, so no answer waits on a delayed ACK.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # --- answers

    def send_response(self, code, message=None):
        # An S3 request joins the log before its answer leaves, so a control request its client sends once
        # the answer has come always finds it there.
        entry, self.entry = getattr(self, "entry", None), None
        if entry is not None:
            entry["status"] = code
            with lock:
                log.append(entry)
        super().send_response(code, message)

    def answer(self, status, body=b"", headers=None, head=False):
        self.send_response(status)
        headers = dict(headers or {})
        for name, value in headers.items():
            self.send_header(name, value)
        if status not in (204, 304) and "Content-Length" not in headers:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and not head:
            self.wfile.write(body)
        self.status = status

    def refuse(self, status, code, message, headers=None):
        body = error_document(code, message) if self.command != "HEAD" else b""
        self.answer(status, body, dict({"Content-Type": "application/xml"}, **(headers or {})),
                    head=self.command == "HEAD")

    # --- the signature

    def verify(self, raw_path, raw_query, body):
        authorization = self.headers.get("Authorization", "")
        if not authorization.startswith("AWS4-HMAC-SHA256 "):
            raise Refusal(403, "AccessDenied", "Access Denied")
        fields = {}
        for part in authorization[len("AWS4-HMAC-SHA256 "):].split(","):
            name, _, value = part.strip().partition("=")
            fields[name] = value
        scope = fields.get("Credential", "").split("/")
        if len(scope) != 5 or scope[3] != "s3" or scope[4] != "aws4_request":
            raise Refusal(400, "AuthorizationHeaderMalformed", "The authorization header is malformed")
        if scope[0] != ACCESS_KEY:
            raise Refusal(403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist")
        if scope[2] != REGION:
            raise Refusal(301, "PermanentRedirect", "The bucket is in another region",
                          {"x-amz-bucket-region": REGION})
        signed = fields.get("SignedHeaders", "").split(";")
        for name in self.headers.keys():
            lower = name.lower()
            if lower.startswith("x-amz-") and lower not in signed:
                raise Refusal(403, "AccessDenied", "There were headers present in the request which were not signed")
        if "host" not in signed:
            raise Refusal(403, "AccessDenied", "host must be signed")
        stamp = self.headers.get("x-amz-date", "")
        try:
            when = datetime.datetime.strptime(stamp, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            raise Refusal(403, "AccessDenied", "x-amz-date is missing or malformed")
        if abs(when.timestamp() - time.time()) > 15 * 60 or scope[1] != stamp[:8]:
            raise Refusal(403, "RequestTimeTooSkewed",
                          "The difference between the request time and the current time is too large")
        token = self.headers.get("x-amz-security-token")
        if EXPIRED_TOKEN and token == EXPIRED_TOKEN:
            raise Refusal(400, "ExpiredToken", "The provided token has expired")
        if (token or "") != SESSION_TOKEN:
            raise Refusal(400, "InvalidToken", "The provided token is malformed or otherwise invalid")
        payload_hash = self.headers.get("x-amz-content-sha256", "")
        if payload_hash != hashlib.sha256(body).hexdigest():
            raise Refusal(400, "XAmzContentSHA256Mismatch",
                          "The provided 'x-amz-content-sha256' header does not match what was computed")
        lines = []
        for name in signed:
            values = self.headers.get_all(name) or []
            lines.append(name + ":" + ",".join(" ".join(v.split()) for v in values))
        canonical = "\n".join([self.command, raw_path, canonical_query(raw_query), "\n".join(lines) + "\n",
                               ";".join(signed), payload_hash])
        scope_text = "/".join(scope[1:])
        to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, scope_text,
                             hashlib.sha256(canonical.encode()).hexdigest()])
        expected = hmac.new(signing_key(scope[1], scope[2]), to_sign.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, fields.get("Signature", "")):
            raise Refusal(403, "SignatureDoesNotMatch",
                          "The request signature we calculated does not match the signature you provided")

    # --- dispatch

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while length > 0:
            chunk = self.rfile.read(min(length, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            length -= len(chunk)
        return b"".join(chunks)

    def take_fault(self, key, is_list):
        with lock:
            for fault in faults:
                if fault.get("method", self.command) != self.command:
                    continue
                if "key" in fault and fault["key"] != key:
                    continue
                if fault.get("list", is_list) != is_list:
                    continue
                fault["times"] = fault.get("times", 1) - 1
                if fault["times"] <= 0:
                    faults.remove(fault)
                for change in fault.get("before", []):
                    if "put" in change:
                        put_object(change["put"], change.get("data", "").encode())
                    else:
                        store.pop(change["delete"], None)
                return fault
        return {}

    def handle_any(self):
        self.status = 0
        self.entry = None
        raw_path, _, raw_query = self.path.partition("?")
        body = self.read_body()
        if raw_path.startswith("/_control/"):
            return self.control(raw_path, body)
        entry = self.entry = {"method": self.command, "path": raw_path, "query": raw_query,
                              "headers": {k.lower(): v for k, v in self.headers.items()}}
        try:
            segments = raw_path[1:].split("/", 1)
            key = urllib.parse.unquote(segments[1]) if len(segments) > 1 else None
            fault = self.take_fault(key, key is None)
            if "status" in fault:
                self.answer(fault["status"], fault.get("body", "").encode("utf-8", "surrogateescape"),
                            fault.get("headers"), head=self.command == "HEAD")
                return
            self.verify(raw_path, raw_query, body)
            if "hold" in fault:
                with lock:
                    event = holds.setdefault(fault["hold"], threading.Event())
                event.wait(600)
            if segments[0] != BUCKET:
                raise Refusal(404, "NoSuchBucket", "The specified bucket does not exist")
            if key is None:
                if self.command != "GET":
                    raise Refusal(405, "MethodNotAllowed", "The specified method is not allowed")
                self.list_objects(urllib.parse.parse_qs(raw_query, keep_blank_values=True), fault)
            else:
                self.object(key, body, fault)
        except Refusal as refusal:
            self.refuse(refusal.status, refusal.code, refusal.message, refusal.headers)
        finally:
            # A request that ended without an answer is logged with status 0.
            if self.entry is entry:
                self.entry = None
                entry["status"] = self.status
                with lock:
                    log.append(entry)

    do_GET = do_PUT = do_DELETE = do_HEAD = do_POST = handle_any

    def control(self, path, body):
        request = json.loads(body or b"{}")
        with lock:
            if path == "/_control/put":
                for key in request.get("keys", [request.get("key")]):
                    put_object(key, request.get("data", "").encode())
                answer = {}
            elif path == "/_control/delete":
                answer = {"deleted": store.pop(request["key"], None) is not None}
            elif path == "/_control/objects":
                answer = {k: {"size": len(v["data"]), "sha256": hashlib.sha256(v["data"]).hexdigest(),
                              "etag": v["etag"]} for k, v in store.items()}
            elif path == "/_control/log":
                answer = list(log)
            elif path == "/_control/held":
                answer = sorted(name for name, event in holds.items() if not event.is_set())
            elif path == "/_control/release":
                holds.setdefault(request["name"], threading.Event()).set()
                answer = {}
            elif path == "/_control/fault":
                faults.append(request)
                answer = {}
            else:
                self.answer(404)
                return
        self.answer(200, json.dumps(answer).encode(), {"Content-Type": "application/json"})

    # --- objects

    def object(self, key, body, fault):
        with lock:
            current = store.get(key)
            current = dict(current) if current else None
        if current and "etag" in fault:
            current["etag"] = fault["etag"]
        if_match = self.headers.get("If-Match")
        if self.command == "PUT":
            with lock:
                existing = store.get(key)
                if self.headers.get("If-None-Match") == "*" and existing is not None:
                    raise Refusal(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold")
                if if_match is not None and (existing is None or existing["etag"] != if_match):
                    raise Refusal(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold")
                etag = put_object(key, body)
            headers = {} if fault.get("no_etag") else {"ETag": fault.get("etag", etag)}
            self.answer(200, b"", headers)
            return
        if current is None:
            if self.command == "HEAD":
                self.answer(404, head=True)
                return
            raise Refusal(404, "NoSuchKey", "The specified key does not exist.")
        if if_match is not None and if_match != current["etag"]:
            raise Refusal(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold")
        if self.command == "DELETE":
            with lock:
                store.pop(key, None)
            self.answer(204)
            return
        headers = {"Content-Length": str(len(current["data"])), "ETag": current["etag"],
                   "Last-Modified": email.utils.formatdate(current["modified"], usegmt=True)}
        if self.command == "HEAD":
            self.answer(200, b"", headers, head=True)
            return
        status = fault.get("status_override", 200)
        if fault.get("cut"):
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(current["data"][: len(current["data"]) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.status = status
            self.connection.shutdown(2)
            return
        self.answer(status, current["data"], headers)

    # --- listings

    def list_objects(self, query, fault):
        def one(name, default=""):
            return query.get(name, [default])[0]
        if one("list-type") != "2":
            raise Refusal(400, "InvalidArgument", "Only ListObjectsV2 is served")
        if "listing" in fault:
            self.answer(200, fault["listing"].encode("utf-8", "surrogateescape"), {"Content-Type": "application/xml"})
            return
        prefix, delimiter = one("prefix"), one("delimiter")
        max_keys = int(one("max-keys", "1000"))
        token = one("continuation-token")
        marker = base64.urlsafe_b64decode(token.encode()).decode() if token and "repeat_token" not in fault else None
        url_encoding = one("encoding-type") == "url"
        with lock:
            keys = sorted(k for k in store if k.startswith(prefix))
            snapshot = {k: dict(store[k]) for k in keys}
        items, last, truncated = [], None, False
        for key in keys:
            if marker is not None and (key <= marker or (marker.endswith(delimiter or "\0") and key.startswith(marker))):
                continue
            rest = key[len(prefix):]
            cut = rest.find(delimiter) if delimiter else -1
            name = prefix + rest[: cut + len(delimiter)] if cut >= 0 else key
            if items and items[-1][0] == name and cut >= 0:
                continue
            if len(items) == max_keys:
                truncated = True
                break
            items.append((name, cut >= 0))
            last = name
        encode = (lambda text: uri_encode(text, keep_slash=True)) if url_encoding else xml_escape
        parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="%s">' % NAMESPACE,
                 "<Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys>"
                 % (BUCKET, encode(prefix), len(items), max_keys)]
        if delimiter:
            parts.append("<Delimiter>%s</Delimiter>" % encode(delimiter))
        if url_encoding:
            parts.append("<EncodingType>url</EncodingType>")
        parts.append("<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false"))
        if truncated:
            next_token = fault.get("repeat_token") or base64.urlsafe_b64encode(last.encode()).decode()
            parts.append("<NextContinuationToken>%s</NextContinuationToken>" % next_token)
        for name, is_prefix in items:
            if is_prefix:
                parts.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % encode(name))
                continue
            item = snapshot[name]
            modified = datetime.datetime.fromtimestamp(item["modified"], datetime.timezone.utc)
            etag = fault["etag"] if fault.get("etag_key") == name else item["etag"]
            parts.append("<Contents><Key>%s</Key><LastModified>%s.%03dZ</LastModified><ETag>%s</ETag>"
                         "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>"
                         % (encode(name), modified.strftime("%Y-%m-%dT%H:%M:%S"), modified.microsecond // 1000,
                            xml_escape(etag), len(item["data"])))
        parts.append("</ListBucketResult>")
        self.answer(200, "".join(parts).encode(), {"Content-Type": "application/xml"})


def put_object(key, data):
    etag = '"%s"' % hashlib.md5(data).hexdigest()
    store[key] = {"data": data, "etag": etag, "modified": time.time()}
    return etag


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
