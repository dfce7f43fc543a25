"""A stand-in for the service's local RPC server, for the agent's tests.

Listens on 127.0.0.1 at a port the system chooses and prints "listening
PORT". Serves one agent at a time: each message received is printed as
"message JSON"; the end of the connection as "closed". Commands on standard
input, one a line:

  send JSON      send the JSON object to the connected agent; an object
                 {"$date": "2025-01-01T00:00:00"} goes as a date; while no
                 agent is connected (it is reconnecting) the object waits
                 and goes to the next one
  connect PORT   open a TCP connection to 127.0.0.1:PORT (the agent's user
                 server); prints "connected PORT" or "refused PORT", then
                 "served PORT" when the server keeps it open for a moment

With "--answer" each check-in ("updateState") is answered at once with a
state message ({"msg": "updateState", "connectionState": 2}).

It says only what the real service says: a message whose name or keys are
not among the service's words in tests/Support/rpc_vocabulary.json is not
sent; "unspoken ENTRY ..." is printed instead.

Frames: a 32-bit little-endian length, then a binary property list."""
import datetime
import json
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

ANSWER = "--answer" in sys.argv[1:]
WORDS = rpc_vocabulary.load("service")
selector = selectors.DefaultSelector()
state = {"agent": None, "buffer": b"", "waiting": []}


def emit(line):
    print(line, flush=True)


def plain(value):
    if isinstance(value, bytes):
        return value.hex()
    return str(value)


def frames(buffer):
    """Splits whole frames off the buffer; answers (messages, rest)."""
    messages = []
    while len(buffer) >= 4:
        (length,) = struct.unpack("<I", buffer[:4])
        if len(buffer) < 4 + length:
            break
        messages.append(plistlib.loads(buffer[4:4 + length]))
        buffer = buffer[4 + length:]
    return messages, buffer


def probe(port):
    try:
        made = socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        emit("refused %d" % port)
        return
    emit("connected %d" % port)
    # A served connection stays open: nothing arrives and no end is read
    # within the moment; an unserved one is closed at once.
    made.settimeout(0.5)
    try:
        data = made.recv(1)
        emit("closed %d" % port if data == b"" else "served %d" % port)
    except socket.timeout:
        emit("served %d" % port)
    made.close()


def send(message):
    body = plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
    state["agent"].sendall(struct.pack("<I", len(body)) + body)


def deliver(message):
    """Sends now, or keeps the message for the next agent when none is
    connected or the connection is going away; a message the real service
    would not send is refused."""
    unspoken = rpc_vocabulary.unspoken(message, WORDS)
    if unspoken:
        emit("unspoken " + " ".join(unspoken))
        return
    if state["agent"]:
        try:
            send(message)
            return
        except OSError:
            pass
    state["waiting"].append(message)


def dated(value):
    if list(value) == ["$date"]:
        return datetime.datetime.fromisoformat(value["$date"])
    return value


def command(line):
    words = line.strip().split(" ", 1)
    if words[0] == "send":
        deliver(json.loads(words[1], object_hook=dated))
    elif words[0] == "connect":
        probe(int(words[1]))


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
selector.register(listener, selectors.EVENT_READ, "listener")
# Standard input is read unbuffered: commands that arrive together (a test
# writing two lines back to back) are all run at once, none left waiting in a
# buffer the selector cannot see until the next line comes.
selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
pending = b""
emit("listening %d" % listener.getsockname()[1])

while True:
    for key, _ in selector.select():
        if key.data == "listener":
            agent, _ = listener.accept()
            if state["agent"]:
                selector.unregister(state["agent"])
                state["agent"].close()
            state["agent"] = agent
            state["buffer"] = b""
            selector.register(agent, selectors.EVENT_READ, "agent")
            waiting, state["waiting"] = state["waiting"], []
            for message in waiting:
                deliver(message)
        elif key.data == "stdin":
            chunk = os.read(sys.stdin.fileno(), 65536)
            if not chunk:
                sys.exit(0)
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                command(line.decode("utf-8"))
        else:
            try:
                data = state["agent"].recv(65536)
            except OSError:
                data = b""
            if not data:
                selector.unregister(state["agent"])
                state["agent"].close()
                state["agent"] = None
                emit("closed")
                continue
            messages, state["buffer"] = frames(state["buffer"] + data)
            for message in messages:
                emit("message " + json.dumps(message, default=plain, sort_keys=True))
                if ANSWER and message.get("msg") == "updateState":
                    deliver({"msg": "updateState", "connectionState": 2})
