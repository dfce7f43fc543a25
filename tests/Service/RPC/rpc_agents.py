"""Agents of the local RPC link, driven by lines on standard input:

  open NAME PORT [nobody]   connect to 127.0.0.1:PORT (as uid 65534 with
                            "nobody": the connection is made by a forked
                            child that dropped its ids and hands it back)
  send NAME JSON            send the JSON object as one message; one whose
                            name or keys the real agent does not send
                            (tests/Support/rpc_vocabulary.json) is not
                            sent, "unspoken ENTRY ..." is printed instead
  sendforeign NAME JSON     send it all the same (what no real agent says,
                            to see the service ignore it)
  listen NAME               open a listening socket on 127.0.0.1 for NAME's
                            user; prints "NAME listening PORT"
  close NAME                end NAME's connection; prints "NAME closed"

Each message received is printed as "NAME JSON" on one line; the end of a
connection as "NAME closed". Frames: a 32-bit little-endian length, then a
binary property list."""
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
from telvane_peers.local_rpc import as_nobody, frame  # noqa: E402

WORDS = rpc_vocabulary.load("agent")

selector = selectors.DefaultSelector()
agents = {}
buffers = {}
keep = []


def emit(line):
    print(line, flush=True)


def connect(port):
    made = socket.create_connection(("127.0.0.1", port))
    return made


def opened(name, sock):
    agents[name] = sock
    buffers[name] = b""
    selector.register(sock, selectors.EVENT_READ, name)


def command(line):
    words = line.split(" ", 2)
    if words[0] == "open":
        port = int(words[2].split()[0])
        nobody = words[2].endswith("nobody")
        sock = as_nobody(lambda: [connect(port)])[0] if nobody else connect(port)
        opened(words[1], sock)
        emit(words[1] + " open")
    elif words[0] in ("send", "sendforeign"):
        message = json.loads(words[2])
        unspoken = rpc_vocabulary.unspoken(message, WORDS)
        if words[0] == "send" and unspoken:
            emit(words[1] + " unspoken " + " ".join(unspoken))
            return
        agents[words[1]].sendall(frame(message))
    elif words[0] == "close":
        selector.unregister(agents[words[1]])
        agents.pop(words[1]).close()
        emit(words[1] + " closed")
    elif words[0] == "listen":
        nobody = words[1].endswith("nobody")
        def make():
            made = socket.socket()
            made.bind(("127.0.0.1", 0))
            made.listen(1)
            return made
        listener = as_nobody(lambda: [make()])[0] if nobody else make()
        keep.append(listener)
        emit(words[1] + " listening " + str(listener.getsockname()[1]))


def received(name):
    sock = agents[name]
    data = sock.recv(65536)
    if not data:
        selector.unregister(sock)
        emit(name + " closed")
        return
    buffers[name] += data
    while len(buffers[name]) >= 4:
        (length,) = struct.unpack("<I", buffers[name][:4])
        if len(buffers[name]) < 4 + length:
            break
        body = buffers[name][4:4 + length]
        buffers[name] = buffers[name][4 + length:]
        emit(name + " " + json.dumps(plistlib.loads(body), sort_keys=True, default=str))


# Standard input is read unbuffered: lines that arrive together are all
# handled, none left waiting in a buffer the selector cannot see.
selector.register(sys.stdin.fileno(), selectors.EVENT_READ, None)
pending = b""
while True:
    for key, _ in selector.select():
        if key.data is None:
            chunk = os.read(sys.stdin.fileno(), 65536)
            if not chunk:
                sys.exit(0)
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                command(line.decode("utf-8").strip())
        else:
            received(key.data)
