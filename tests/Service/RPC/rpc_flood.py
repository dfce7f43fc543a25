"""A local user flooding the service's RPC port with messages it is refused,
never reading the answers:

  rpc_flood.py PORT CONNECTIONS MESSAGES [JSON]

makes CONNECTIONS connections to 127.0.0.1:PORT as uid 65534 (a forked
child drops its ids, makes them and hands them back), then sends MESSAGES
times the message (JSON, by default a check-in for session "1") on each, as
fast as the service takes them, reading nothing; MESSAGES may be a time
instead ("10s"). Prints "sent" when done, then takes commands on standard
input:

  finish    ends the sending half of each connection, reads what the
            service sends until it closes the connection (within 120 s)
            and prints "replies N ended M": N whole frames in all, M
            connections the service closed
  close     closes the connections; prints "closed"

Frames: a 32-bit little-endian length, then a binary property list."""
import json
import selectors
import socket
import struct
import sys
import time
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers.local_rpc import as_nobody, frame  # noqa: E402


def flood(connections, data, messages, seconds):
    """Sends the frame messages times on every connection, as each takes it,
    or for the seconds when given."""
    batch = 256
    selector = selectors.DefaultSelector()
    left = {}
    for sock in connections:
        sock.setblocking(False)
        left[sock] = [messages, b""]
        selector.register(sock, selectors.EVENT_WRITE)
    end = time.monotonic() + seconds if seconds else None
    while left and (end is None or time.monotonic() < end):
        for key, _ in selector.select(timeout=0.1):
            sock = key.fileobj
            state = left[sock]
            if not state[1]:
                count = min(batch, state[0]) if end is None else batch
                state[0] -= count
                state[1] = data * count
            try:
                taken = sock.send(state[1])
            except BlockingIOError:
                continue
            except OSError:
                # Closed by the service: nothing more goes on it.
                selector.unregister(sock)
                del left[sock]
                continue
            state[1] = state[1][taken:]
            if not state[1] and state[0] == 0:
                selector.unregister(sock)
                del left[sock]


def finish(connections, seconds):
    """Ends the sending half of each connection and reads what the service
    sends until it closes the connection: (whole frames, connections it
    closed), within the seconds."""
    end = time.monotonic() + seconds
    frames = 0
    ended = 0
    for sock in connections:
        sock.setblocking(True)
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        received = b""
        while True:
            sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = sock.recv(1 << 20)
            except socket.timeout:
                break
            except OSError:
                ended += 1
                break
            if not chunk:
                ended += 1
                break
            received += chunk
        while len(received) >= 4:
            (length,) = struct.unpack("<I", received[:4])
            if len(received) < 4 + length:
                break
            received = received[4 + length:]
            frames += 1
    return frames, ended


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    # A count, or a time ("10s") to send for.
    seconds = float(sys.argv[3][:-1]) if sys.argv[3].endswith("s") else 0
    messages = 0 if seconds else int(sys.argv[3])
    message = json.loads(sys.argv[4]) if len(sys.argv) > 4 else {"msg": "updateState", "systemSessionID": "1"}
    connections = as_nobody(lambda: [socket.create_connection(("127.0.0.1", port)) for _ in range(count)])
    flood(connections, frame(message), messages, seconds)
    print("sent", flush=True)
    for line in sys.stdin:
        if line.strip() == "finish":
            frames, ended = finish(connections, 120)
            print("replies %d ended %d" % (frames, ended), flush=True)
        elif line.strip() == "close":
            for sock in connections:
                sock.close()
            print("closed", flush=True)


if __name__ == "__main__":
    main()
