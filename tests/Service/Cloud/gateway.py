"""A stand-in cloud gateway for the gateway client's tests.

Usage: gateway.py DIR [CERT KEY] [--netns NAME] [--udp SPEC] [--tunnels [TCERT TKEY]]

Listens on 127.0.0.1, port 0 (TLS when a certificate and key are given), and
prints its port on the first line of standard output. Each POST's last path
component is the request name. The test scripts replies in DIR/script.json
(read at every request):

    {"register": [reply, ...], "agentaction": [...], "*": [...]}

The first reply of a list is used and removed while more than one is left;
the last one is used for every later request. A reply may hold:
    "http": HTTP status (200)
    "plist": dictionary sent as a binary property list ({"data": base64}
             in it stands for data)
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

Tunnel entries (with --tunnels): an asyncio relay on three more loopback
ports, written to DIR/tunnels.json as {"tcp": port, "ws": port, "wss": port
or null} before the HTTP port is printed; "wss" speaks TLS with TCERT and
TKEY. The websocket handshake is written here (the 88-character key is
refused by strict libraries); frames are read and written with
websockets.frames, binary frames carrying the tunnel's bytes. Every stream
carries hyper messages: a 32-bit little-endian length and a binary property
list. A stream's first message must be the "clientinfo" request; its
"targetmachineuid" makes the stream the client side of its "token", its
absence the server side. Once both sides of a token have sent their
information, every stream of the two sides gets "peerinfo" describing the
other side. Every later message is relayed to every open stream of the other
side. A "starttunnel" response relayed from the server side turns the two
streams that exchanged "starttunnel" into a raw byte relay. Events go to
DIR/tunnels.jsonl: {"event": "clientinfo", "kind", "side", "message"},
{"event": "relay", "kind", "side", "message"}, {"event": "closed", "kind",
"side"}.

script.json may hold "tunnel": {KIND: behaviour} for the kinds "tcp", "ws"
and "wss": "relay" (the default), "malformed" (a dictionary without "type"
is sent right after the stream's "clientinfo"), "silent" (the connection is
accepted and nothing is ever answered), "close" (closed at once).

With --netns NAME everything runs in the network namespace /run/netns/NAME
(entered before any socket is made).

UDP targets (with --udp SPEC, SPEC a comma-separated list of ADDRESS:PORT,
port 0 for a free one): one asyncio datagram endpoint per entry, written to
DIR/udp.json as {"targets": [[address, port], ...]} before the HTTP port is
printed. A target answers each probe (a binary property list dictionary)
with a binary property list {"session": the probe's "session",
"ip_address": the address the probe came from, "port": the port it came
from}. script.json may hold "udp": {INDEX or "*": behaviour}, read at every
probe, where behaviour may hold:
    "silent": true       no answer
    "ip_address", "port" reported instead of what was seen
    "port_offset": N     N added to the port that was seen
    "session": value     reported instead of the probe's
    "set": {key: value}  set in the answer as given (other kinds of values)
    "omit": [key, ...]   removed from the answer
    "raw": base64        these bytes sent instead of a property list
    "plist": value       this value sent as the whole property list
    "from_other": true   sent from another socket than the target's
    "copies": N          the answer sent N times, "copy_gap" seconds apart
Every datagram a target receives goes to DIR/udp.jsonl as {"event": "probe",
"target": INDEX, "from": [address, port], "message": the probe or null}.
"""
import asyncio
import base64
import hashlib
import datetime
import http.server
import json
import os
import plistlib
import select
import socket
import ssl
import sys
import threading
import time

import numpy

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


def plist_value(value):
    """A scripted value for a property list: {"data": base64} is bytes, the
    inverse of jsonable; everything else stands for itself."""
    if isinstance(value, dict):
        if list(value) == ["data"] and isinstance(value["data"], str):
            return base64.b64decode(value["data"])
        return {k: plist_value(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plist_value(v) for v in value]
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
            payload = plistlib.dumps(plist_value(reply["plist"]), fmt=plistlib.FMT_BINARY)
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


# MARK: Tunnel entries

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def tunnel_behaviour(kind):
    path = os.path.join(DIR, "script.json")
    with LOCK:
        try:
            with open(path) as f:
                return (json.load(f).get("tunnel") or {}).get(kind, "relay")
        except (OSError, ValueError):
            return "relay"


def record_tunnel(event):
    with LOCK:
        with open(os.path.join(DIR, "tunnels.jsonl"), "a") as f:
            f.write(json.dumps(jsonable(event)) + "\n")


def frame_message(message):
    body = plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
    return len(body).to_bytes(4, "little") + body


def unmask(data, mask):
    """websockets' unmasking of a client's frame, vectorised: Debian's
    python3-websockets comes without its C speed-ups, and unmasking in
    Python was one of the relay's largest costs. A writable payload (a view
    into a pipe's receive buffer) is unmasked in place and returned as it
    is; other data gets an unmasked copy."""
    payload = numpy.frombuffer(data, dtype=numpy.uint8)
    key = numpy.frombuffer(bytes(mask) * ((len(data) + 3) // 4), dtype=numpy.uint8)[:len(data)]
    if not payload.flags.writeable:
        return (payload ^ key).tobytes()
    numpy.bitwise_xor(payload, key, out=payload)
    return data


# A pipe's receive buffer: its first size, and the room offered to each read.
RECEIVE_BUFFER_BYTES = 1 << 20
RECEIVE_ROOM_BYTES = 256 << 10
# The longest websocket handshake request read before the stream is closed.
HANDSHAKE_LIMIT = 65536


class Pipe(asyncio.BufferedProtocol):
    """One tunnel stream: bytes in and out, websocket frames hidden.

    Bytes arrive straight into one reused buffer (TLS decrypts into it), and
    frames are parsed and their payloads unmasked where they lie: the relay
    copies a payload only into the next socket."""

    def __init__(self, kind):
        self.kind = kind
        self.is_websocket = kind in ("ws", "wss")
        self.transport = None
        self.behaviour = "relay"
        self.is_served = False
        self.buffer = bytearray(RECEIVE_BUFFER_BYTES)
        self.view = memoryview(self.buffer)
        self.start = 0
        self.end = 0
        self.parser = None
        self.pending = b""
        self.side = None
        self.group = None
        self.has_peerinfo = False
        self.is_raw = False
        self.raw_peer = None
        self.closed = False

    # Transport events.

    def connection_made(self, transport):
        self.transport = transport
        self.behaviour = tunnel_behaviour(self.kind)
        if self.behaviour == "close":
            self.close()
        elif self.behaviour != "silent" and not self.is_websocket:
            self.is_served = True

    def get_buffer(self, sizehint):
        if len(self.buffer) - self.end < RECEIVE_ROOM_BYTES:
            self.make_room()
        return self.view[self.end:]

    def buffer_updated(self, nbytes):
        self.end += nbytes
        if self.behaviour == "silent":
            # Read until the peer goes, answering nothing.
            self.start = self.end = 0
            return
        try:
            self.consume()
        except Exception:
            # A frame the parser refuses (unmasked, bad opcode...) ends the
            # stream.
            self.close()
        if self.start == self.end:
            self.start = self.end = 0

    def eof_received(self):
        self.close()

    def connection_lost(self, exc):
        self.close()

    def pause_writing(self):
        # The socket does not take the relayed bytes as fast as they come:
        # the stream they come from waits.
        if self.raw_peer is not None and not self.raw_peer.closed:
            self.raw_peer.transport.pause_reading()

    def resume_writing(self):
        if self.raw_peer is not None and not self.raw_peer.closed:
            self.raw_peer.transport.resume_reading()

    # The receive buffer.

    def make_room(self):
        """Moves the unread bytes to the front, into a larger buffer when the
        room would still be short."""
        kept = self.end - self.start
        if kept + RECEIVE_ROOM_BYTES > len(self.buffer):
            larger = bytearray(max(2 * len(self.buffer), kept + RECEIVE_ROOM_BYTES))
            larger[:kept] = self.view[self.start:self.end]
            self.buffer, self.view = larger, memoryview(larger)
        elif self.start > 0:
            self.view[:kept] = bytes(self.view[self.start:self.end])
        self.start, self.end = 0, kept

    def read_exact(self, n):
        """websockets' read_exact over the receive buffer: a frame's payload
        is a view into it (used before the next read), its head a copy."""
        while self.end - self.start < n:
            yield
        at = self.start
        self.start += n
        if n <= 8:
            return bytes(self.view[at:at + n])
        return self.view[at:at + n]

    def consume(self):
        if self.is_websocket and not self.is_served:
            if not self.answer_handshake():
                return
        if not self.is_websocket:
            data = self.view[self.start:self.end]
            self.start = self.end
            self.take(data)
            return
        from websockets.frames import Frame, Opcode
        while not self.closed:
            if self.parser is None:
                self.parser = Frame.parse(self.read_exact, mask=True, max_size=None)
            try:
                next(self.parser)
                return
            except StopIteration as done:
                frame = done.value
                self.parser = None
            if frame.opcode == Opcode.BINARY:
                if frame.data:
                    self.take(frame.data)
            elif frame.opcode == Opcode.CLOSE:
                self.close()

    def answer_handshake(self):
        """Answers the websocket upgrade request once it is whole; false
        while it is not (the stream closes when it runs too long)."""
        at = self.buffer.find(b"\r\n\r\n", self.start, self.end)
        if at < 0:
            if self.end - self.start > HANDSHAKE_LIMIT:
                self.close()
            return False
        head = bytes(self.view[self.start:at + 4])
        self.start = at + 4
        key = b""
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"sec-websocket-key":
                key = value.strip()
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
        self.transport.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        self.is_served = True
        return True

    # The stream's bytes.

    def take(self, data):
        """The next bytes of the stream (a view into the receive buffer):
        hyper messages, or raw bytes relayed once the tunnel started."""
        if self.is_raw:
            if self.raw_peer is not None:
                self.raw_peer.write(data)
            return
        self.pending += data
        while not self.is_raw and len(self.pending) >= 4:
            length = int.from_bytes(self.pending[:4], "little")
            if len(self.pending) < 4 + length:
                break
            body, self.pending = self.pending[4:4 + length], self.pending[4 + length:]
            try:
                message = plistlib.loads(body)
            except Exception:
                message = None
            handle_message(self, message)
            if self.closed:
                return
        if self.is_raw and self.pending:
            if self.raw_peer is not None:
                self.raw_peer.write(self.pending)
            self.pending = b""

    def write(self, data):
        """Sends bytes (a view is copied by the transport when it has to
        keep it)."""
        if self.closed:
            return
        if self.is_websocket:
            from websockets.frames import Frame, Opcode
            data = Frame(Opcode.BINARY, data).serialize(mask=False)
        self.transport.write(data)

    def send(self, message):
        self.write(frame_message(message))

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.is_served:
            record_tunnel({"event": "closed", "kind": self.kind, "side": self.side})
        if self.transport is not None:
            self.transport.close()
        if self.raw_peer is not None:
            self.raw_peer.close()
        if self.group is not None and self in self.group.pipes[self.side]:
            self.group.pipes[self.side].remove(self)


class Group:
    """The two sides of one token."""

    def __init__(self):
        self.pipes = {"server": [], "client": []}
        self.infos = {}
        self.last_sender = {}


GROUPS = {}


def other(side):
    return "client" if side == "server" else "server"


def peerinfo_of(pipe, info):
    peer = {k: info[k] for k in ("machineuid", "hyperversion", "crypt_methods", "udp_protocols") if k in info}
    if "internal_ip" in info:
        peer["internal_ip"] = info["internal_ip"]
    peer["external_ip"] = "127.0.0.1"
    peer["proto"] = pipe.kind
    return peer


def offer_peerinfo(group):
    if "server" not in group.infos or "client" not in group.infos:
        return
    for side in ("server", "client"):
        peer_pipe, peer_info = group.infos[other(side)]
        for pipe in group.pipes[side]:
            if pipe.has_peerinfo or pipe.closed:
                continue
            pipe.has_peerinfo = True
            address = pipe.transport.get_extra_info("peername") or ("127.0.0.1", 0)
            pipe.send({"type": "request", "message": "peerinfo", "peerinfo": peerinfo_of(peer_pipe, peer_info),
                       "external_ip": address[0], "external_port": address[1]})


def handle_message(pipe, message):
    if not isinstance(message, dict) or not isinstance(message.get("message"), str):
        record_tunnel({"event": "bad", "kind": pipe.kind})
        pipe.close()
        return
    if pipe.group is None:
        if message.get("message") != "clientinfo":
            pipe.close()
            return
        pipe.side = "client" if "targetmachineuid" in message else "server"
        record_tunnel({"event": "clientinfo", "kind": pipe.kind, "side": pipe.side, "message": message})
        pipe.group = GROUPS.setdefault(str(message.get("token")), Group())
        pipe.group.pipes[pipe.side].append(pipe)
        pipe.group.infos.setdefault(pipe.side, (pipe, message))
        if tunnel_behaviour(pipe.kind) == "malformed":
            pipe.send({"message": "peerinfo"})
        offer_peerinfo(pipe.group)
        return
    group = pipe.group
    record_tunnel({"event": "relay", "kind": pipe.kind, "side": pipe.side, "message": message})
    group.last_sender[pipe.side] = pipe
    targets = [p for p in group.pipes[other(pipe.side)] if not p.closed and p.has_peerinfo]
    if message.get("message") == "starttunnel" and message.get("type") == "response" and pipe.side == "server":
        client = group.last_sender.get("client")
        if client is not None and not client.closed:
            pipe.is_raw, pipe.raw_peer = True, client
            client.is_raw, client.raw_peer = True, pipe
            targets = [client]
    for target in targets:
        target.send(message)


def start_tunnels(cert, key):
    import websockets.frames
    websockets.frames.apply_mask = unmask
    ready = threading.Event()
    ports = {}

    async def run():
        context = None
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        servers = []
        for kind, tls in (("tcp", None), ("ws", None), ("wss", context)):
            if kind == "wss" and tls is None:
                ports[kind] = None
                continue
            server = await asyncio.get_running_loop().create_server(lambda kind=kind: Pipe(kind), "127.0.0.1", 0,
                                                                    ssl=tls)
            servers.append(server)
            ports[kind] = server.sockets[0].getsockname()[1]
        ready.set()
        await asyncio.gather(*(s.serve_forever() for s in servers))

    threading.Thread(target=lambda: asyncio.run(run()), daemon=True).start()
    ready.wait(20)
    path = os.path.join(DIR, "tunnels.json")
    with open(path + ".tmp", "w") as f:
        json.dump(ports, f)
    os.replace(path + ".tmp", path)


# MARK: UDP targets


def udp_behaviour(index):
    path = os.path.join(DIR, "script.json")
    with LOCK:
        try:
            with open(path) as f:
                table = json.load(f).get("udp") or {}
        except (OSError, ValueError):
            table = {}
    return table.get(str(index)) or table.get("*") or {}


class UDPTarget(asyncio.DatagramProtocol):
    def __init__(self, index, other):
        self.index = index
        self.other = other
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, sender):
        try:
            probe = plistlib.loads(data)
        except Exception:
            probe = None
        with LOCK:
            with open(os.path.join(DIR, "udp.jsonl"), "a") as f:
                f.write(json.dumps({"event": "probe", "target": self.index, "from": list(sender[:2]),
                                    "message": jsonable(probe)}) + "\n")
        behaviour = udp_behaviour(self.index)
        if behaviour.get("silent"):
            return
        if "raw" in behaviour:
            payload = base64.b64decode(behaviour["raw"])
        elif "plist" in behaviour:
            payload = plistlib.dumps(plist_value(behaviour["plist"]), fmt=plistlib.FMT_BINARY)
        else:
            answer = {"session": probe.get("session") if isinstance(probe, dict) else None,
                      "ip_address": sender[0], "port": sender[1]}
            if "ip_address" in behaviour:
                answer["ip_address"] = behaviour["ip_address"]
            if "port" in behaviour:
                answer["port"] = behaviour["port"]
            answer["port"] += behaviour.get("port_offset", 0)
            if "session" in behaviour:
                answer["session"] = behaviour["session"]
            for key, value in (behaviour.get("set") or {}).items():
                answer[key] = plist_value(value)
            for key in behaviour.get("omit") or []:
                answer.pop(key, None)
            answer = {k: v for k, v in answer.items() if v is not None}
            payload = plistlib.dumps(answer, fmt=plistlib.FMT_BINARY)
        transport = self.other if behaviour.get("from_other") else self.transport
        loop = asyncio.get_running_loop()
        for copy in range(max(1, int(behaviour.get("copies", 1)))):
            loop.call_later(copy * float(behaviour.get("copy_gap", 0)), transport.sendto, payload, sender)


def start_udp_targets(entries):
    ready = threading.Event()
    targets = []

    async def run():
        loop = asyncio.get_running_loop()
        for index, entry in enumerate(entries.split(",")):
            host, _, port = entry.rpartition(":")
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            other, _ = await loop.create_datagram_endpoint(asyncio.DatagramProtocol, local_addr=(host, 0),
                                                           family=family)
            transport, _ = await loop.create_datagram_endpoint(lambda i=index, o=other: UDPTarget(i, o),
                                                               local_addr=(host, int(port)), family=family)
            targets.append([host, transport.get_extra_info("sockname")[1]])
        ready.set()
        await asyncio.Event().wait()

    threading.Thread(target=lambda: asyncio.run(run()), daemon=True).start()
    ready.wait(20)
    path = os.path.join(DIR, "udp.json")
    with open(path + ".tmp", "w") as f:
        json.dump({"targets": targets}, f)
    os.replace(path + ".tmp", path)


def enter_namespace(name):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + name, os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "setns " + name)
    os.close(fd)


def take_option(args, name):
    if name not in args:
        return args, None
    index = args.index(name)
    return args[:index] + args[index + 2:], args[index + 1]


def main():
    args = sys.argv[1:]
    args, netns = take_option(args, "--netns")
    args, udp_spec = take_option(args, "--udp")
    if netns:
        enter_namespace(netns)
    tunnel_args = None
    if "--tunnels" in args:
        index = args.index("--tunnels")
        args, tunnel_args = args[:index], args[index + 1:]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(args) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[1], args[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if tunnel_args is not None:
        start_tunnels(*(tunnel_args + [None, None])[:2])
    if udp_spec:
        start_udp_targets(udp_spec)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
