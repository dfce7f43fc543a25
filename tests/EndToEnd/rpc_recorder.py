"""A recorder between Warden's local RPC listener and its agents.

Usage: rpc_recorder.py WARDEN_PORT

Listens on 127.0.0.1 at a port the system chooses and prints "listening
PORT". Each connection is joined to 127.0.0.1:WARDEN_PORT and the bytes go
through unchanged both ways; each message is printed as "service ENTRIES"
(from Warden) or "agent ENTRIES" (to Warden), its entries as
tests/Support/telvane_peers/rpc_vocabulary.py describes them, joined by spaces.

The command "report" on standard input compares what was recorded with
tests/Support/rpc_vocabulary.json: "lacking SIDE ENTRY" for a recorded
entry the file does not list, "unseen SIDE ENTRY" for an entry the file
lists without a note that was not recorded, then "report done".

Frames: a 32-bit little-endian length, then a binary property list."""
import os
import plistlib
import selectors
import socket
import struct
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import rpc_vocabulary  # noqa: E402

TARGET = int(sys.argv[1])
selector = selectors.DefaultSelector()
recorded = {"service": set(), "agent": set()}
# For each socket: (the other end, the side its bytes come from, buffer).
links = {}


def emit(line):
    print(line, flush=True)


def close(sock):
    for end in (sock, links.get(sock, (None,))[0]):
        if end is not None and end in links:
            selector.unregister(end)
            del links[end]
            end.close()


def record(side, data):
    buffer = data
    while len(buffer) >= 4:
        (length,) = struct.unpack("<I", buffer[:4])
        if len(buffer) < 4 + length:
            break
        try:
            message = plistlib.loads(buffer[4:4 + length])
        except Exception:  # the link carries it on; the recording notes it
            message = None
        found = rpc_vocabulary.entries(message)
        recorded[side].update(found)
        emit(side + " " + " ".join(found))
        buffer = buffer[4 + length:]
    return buffer


def report():
    for side in ("service", "agent"):
        words = rpc_vocabulary.load(side)
        for entry in sorted(recorded[side] - set(words)):
            emit("lacking %s %s" % (side, entry))
        for entry in sorted(e for e, note in words.items() if not note and e not in recorded[side]):
            emit("unseen %s %s" % (side, entry))
    emit("report done")


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
selector.register(listener, selectors.EVENT_READ, "listener")
selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
emit("listening %d" % listener.getsockname()[1])
pending = b""

while True:
    for key, _ in selector.select():
        if key.data == "listener":
            agent, _ = listener.accept()
            try:
                warden = socket.create_connection(("127.0.0.1", TARGET))
            except OSError:
                agent.close()
                continue
            links[agent] = [warden, "agent", b""]
            links[warden] = [agent, "service", b""]
            selector.register(agent, selectors.EVENT_READ, "link")
            selector.register(warden, selectors.EVENT_READ, "link")
        elif key.data == "stdin":
            chunk = os.read(sys.stdin.fileno(), 4096)
            if not chunk:
                sys.exit(0)
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.strip() == b"report":
                    report()
        else:
            sock = key.fileobj
            if sock not in links:
                continue
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                close(sock)
                continue
            other, side, buffer = links[sock]
            try:
                other.sendall(data)
            except OSError:
                close(sock)
                continue
            links[sock][2] = record(side, buffer + data)
