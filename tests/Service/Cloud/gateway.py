"""A stand-in cloud gateway for the gateway client's tests.

Usage: gateway.py DIR [CERT KEY]

Listens on 127.0.0.1, port 0 (TLS when a certificate and key are given), and
prints its port on the first line of standard output. Each POST's last path
component is the request name. The test scripts replies in DIR/script.json
(read at every request):

    {"register": [reply, ...], "agentaction": [...], "*": [...]}

The first reply of a list is used and removed while more than one is left;
the last one is used for every later request. A reply may hold:
    "http": HTTP status (200)
    "plist": dictionary sent as a binary property list
    "raw": text sent as the body as it stands
    "cookie": false to send no session cookie with a register reply
    "hold": true to send no answer: the request is held until the client
            gives up and closes the connection (at most 60 s)
    "stream": a number of bytes announced and sent in 64 KiB pieces
    "json": a value sent as JSON text ("raw" stands for itself)
A GET (the token endpoint) is named and scripted the same way, by its last
path component without the query; without a script entry it answers 404.
Without a script entry, "register" answers the registration keys with
"status" 0 and a "sessionid" cookie, and every other name answers
{"status": 0}. Every request is appended to DIR/requests.jsonl as one JSON
object: the client's address ("client"), path, headers, and the decoded body
("body", null when none).
"""
import base64
import datetime
import http.server
import json
import os
import plistlib
import select
import ssl
import sys
import threading
import time

DIR = sys.argv[1]
LOCK = threading.Lock()

REGISTER_REPLY = {
    "status": 0,
    "machineuid": "M-1234",
    "machine_name": "test-machine",
    "login_status": 0,
    "atrium_info": {"atrium": "a"},
    "validated_acl": ["user@example.com"],
    "permissions": {"chat": True},
    "token_info": {"token": "https://127.0.0.1/token", "auth": "basic"},
    "user_info": {"email": "owner@example.com"},
    "user_permissions": ["chat", "remote_control"],
    "conninfo_timeout": 45,
}


def jsonable(value):
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [jsonable(v) for v in value]
    if isinstance(value, bytes):
        return {"data": base64.b64encode(value).decode()}
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, plistlib.UID):
        return value.data
    return value


def next_reply(name):
    path = os.path.join(DIR, "script.json")
    with LOCK:
        try:
            with open(path) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {}
        queue = script.get(name) or script.get("*")
        if not queue:
            return None
        reply = queue[0]
        if len(queue) > 1:
            queue.pop(0)
            tmp = path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(script, f)
            os.replace(tmp, path)
        return reply


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # One write per reply, sent at once: no small segments held back.
    wbufsize = -1
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        body = None
        if raw:
            try:
                body = jsonable(plistlib.loads(raw))
            except Exception:
                body = {"undecodable": base64.b64encode(raw).decode()}
        name = self.path.rstrip("/").rsplit("/", 1)[-1]
        self.record(body)
        reply = next_reply(name)
        if reply is None:
            reply = {"plist": REGISTER_REPLY} if name == "register" else {"plist": {"status": 0}}
        self.answer(name, reply)

    def do_GET(self):
        self.record(None)
        name = self.path.split("?", 1)[0].rstrip("/").rsplit("/", 1)[-1]
        self.answer(name, next_reply(name) or {"http": 404})

    def record(self, body):
        record = {"client": self.client_address[0], "path": self.path,
                  "headers": dict(self.headers.items()), "body": body}
        with LOCK:
            with open(os.path.join(DIR, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")

    def answer(self, name, reply):
        if reply.get("hold"):
            # The client sends nothing more on this connection while it waits,
            # so the socket turns readable only when the client closes it.
            select.select([self.connection], [], [], 60)
            self.close_connection = True
            return
        status = reply.get("http", 200)
        if "stream" in reply:
            self.send_response(status)
            self.send_header("Content-Length", str(reply["stream"]))
            self.end_headers()
            piece = b"\0" * 65536
            left = reply["stream"]
            try:
                while left > 0:
                    n = min(left, len(piece))
                    self.wfile.write(piece[:n])
                    left -= n
            except OSError:
                pass
            self.close_connection = True
            return
        if "plist" in reply:
            payload = plistlib.dumps(reply["plist"], fmt=plistlib.FMT_BINARY)
        elif "json" in reply:
            payload = json.dumps(reply["json"]).encode()
        else:
            payload = reply.get("raw", "").encode()
        self.send_response(status)
        if name == "register" and reply.get("cookie", True):
            self.send_header("Set-Cookie", "sessionid=S-%d; Path=/" % int(time.time() * 1000))
        self.send_header("Content-Type", "application/x-plist")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
