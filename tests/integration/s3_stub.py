#!/usr/bin/env python3
"""A small S3-compatible object store on loopback for the backup tests.

Every request must carry an AWS Signature Version 4 Authorization header, which this stub checks on
its own: it rebuilds the canonical request from what arrived on the wire (method, raw path, query,
the signed headers, the payload hash), derives the signing key from the secret it was started with
and compares signatures. It also checks the credential scope and the request time, and the body
against x-amz-content-sha256 unless the payload is declared unsigned. Accepted PUTs store the body
under <root>/<bucket>/<key>; GETs return it. Each request adds a line to <root>/requests.log:
"ok METHOD PATH" or "rejected METHOD PATH: reason".

Usage: s3_stub.py <root> <port file> <access key> <secret> <region>
"""
import datetime
import hashlib
import hmac
import http.server
import os
import re
import sys
import urllib.parse

ROOT, PORT_FILE, ACCESS_KEY, SECRET, REGION = sys.argv[1:6]
MAX_SKEW = datetime.timedelta(minutes=15)
AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=([^/,]+)/(\d{8})/([^/,]+)/([^/,]+)/aws4_request, "
    r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def aws_escape(text):
    return urllib.parse.quote(text, safe="-._~")


def canonical_query(raw):
    pairs = []
    for part in raw.split("&") if raw else []:
        name, _, value = part.partition("=")
        pairs.append((aws_escape(urllib.parse.unquote_plus(name)), aws_escape(urllib.parse.unquote_plus(value))))
    pairs.sort()
    return "&".join(f"{n}={v}" for n, v in pairs)


def hmac_sha256(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, line):
        with open(os.path.join(ROOT, "requests.log"), "a") as f:
            f.write(line + "\n")

    def reply(self, status, body=b"", content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, code, reason):
        self.record(f"rejected {self.command} {self.path}: {reason}")
        xml = f"<Error><Code>{code}</Code><Message>{reason}</Message></Error>".encode()
        self.reply(403, xml)

    def check_signature(self, body):
        """The reason the request is not properly signed, or None."""
        match = AUTH_RE.match(self.headers.get("Authorization", ""))
        if not match:
            return "malformed or missing Authorization"
        key_id, scope_date, region, service, signed, signature = match.groups()
        if key_id != ACCESS_KEY:
            return "unknown access key"
        if region != REGION or service != "s3":
            return f"wrong scope {region}/{service}"
        amz_date = self.headers.get("X-Amz-Date", "")
        try:
            when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            return "bad X-Amz-Date"
        if scope_date != amz_date[:8]:
            return "scope date differs from X-Amz-Date"
        if abs(datetime.datetime.now(datetime.timezone.utc) - when) > MAX_SKEW:
            return "request time too skewed"
        names = signed.split(";")
        if names != sorted(names) or not {"host", "x-amz-date", "x-amz-content-sha256"} <= set(names):
            return "signed headers incomplete or unsorted"
        payload_hash = self.headers.get("X-Amz-Content-Sha256", "")
        if payload_hash != "UNSIGNED-PAYLOAD" and payload_hash != hashlib.sha256(body).hexdigest():
            return "payload hash mismatch"
        lines = []
        for name in names:
            values = self.headers.get_all(name)
            if values is None:
                return f"signed header {name} missing"
            value = ",".join(" ".join(v.split()) for v in values)
            lines.append(f"{name}:{value}\n")
        path, _, query = self.path.partition("?")
        canonical = "\n".join([self.command, path, canonical_query(query), "".join(lines), signed, payload_hash])
        scope = f"{scope_date}/{region}/{service}/aws4_request"
        to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
        key = hmac_sha256(("AWS4" + SECRET).encode(), scope_date)
        for part in (region, service, "aws4_request"):
            key = hmac_sha256(key, part)
        expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, signature):
            return "signature does not match"
        return None

    def object_path(self):
        path = urllib.parse.unquote(self.path.partition("?")[0])
        bucket, _, key = path.lstrip("/").partition("/")
        if not bucket or not key or ".." in path.split("/"):
            return None
        return os.path.join(ROOT, "objects", bucket, key)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def do_PUT(self):
        body = self.read_body()
        reason = self.check_signature(body)
        if reason:
            return self.refuse("SignatureDoesNotMatch", reason)
        target = self.object_path()
        if target is None:
            return self.refuse("InvalidRequest", "bucket and key required")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(body)
        self.record(f"ok PUT {self.path}")
        self.reply(200)

    def do_GET(self):
        reason = self.check_signature(b"")
        if reason:
            return self.refuse("SignatureDoesNotMatch", reason)
        target = self.object_path()
        if target is None or not os.path.isfile(target):
            return self.reply(404, b"<Error><Code>NoSuchKey</Code></Error>")
        with open(target, "rb") as f:
            data = f.read()
        self.record(f"ok GET {self.path}")
        self.reply(200, data, "application/octet-stream")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    tmp = PORT_FILE + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, PORT_FILE)  # the test reads the port only once it is whole
    server.serve_forever()


if __name__ == "__main__":
    main()
