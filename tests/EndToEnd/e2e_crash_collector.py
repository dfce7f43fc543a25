"""A crash-report collection server for the end-to-end tests.

Usage: e2e_crash_collector.py

Listens over HTTP on 127.0.0.1 at a port the system chooses and prints
"listening PORT". Each form posted to it is read with Python's e-mail parser
and printed as "form PATH", one line "part NAME|CONTENT TYPE|VALUE" per part
in the order received (line feeds in the value as \\n), then "form end N"
with the count of forms so far; the answer is 200 "thanks"."""
import email
import email.policy
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    forms = 0

    def log_message(self, *arguments):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        data = self.body()
        message = email.message_from_bytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + data,
            policy=email.policy.HTTP)
        lines = ["form " + self.path]
        for part in message.iter_parts() if message.is_multipart() else []:
            name = part.get_param("name", header="content-disposition")
            value = part.get_payload(decode=True).decode(part.get_content_charset() or "ascii", "replace")
            lines.append("part %s|%s|%s" % (name, part.get_content_type(), value.replace("\n", "\\n")))
        Handler.forms += 1
        lines.append("form end %d" % Handler.forms)
        sys.stdout.write("\n".join(lines) + "\n")
        sys.stdout.flush()
        reply = b"thanks"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("listening %d" % server.server_address[1], flush=True)
server.serve_forever()
