# Relays to local services through the service's direct port.
#
#   serve                           two stand-in VNC servers on 127.0.0.1:
#                                   each greets a connection with an RFB
#                                   version line and then echoes what it
#                                   reads; prints "ports <listed>
#                                   <unlisted> ready"
#   relay PORT ACCESS_CODE TARGET   authenticates with the access code, asks
#                                   for an in-place relay to TARGET and prints
#                                   "relay <status>"; when it is relayed,
#                                   "greeting <line>" and "echo <line>" for a
#                                   line sent through
import socket
import struct
import sys
import threading
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers.tlp_viewer import Connection, authenticate  # noqa: E402

GREETING = b'RFB 003.008\n'
START_RELAY, RELAY_REPLY = 2, 3


def say(*words):
    print(*words)
    sys.stdout.flush()


def greet_and_echo(conn):
    with conn:
        conn.sendall(GREETING)
        while True:
            data = conn.recv(4096)
            if not data:
                return
            conn.sendall(data)


def serve():
    listeners = []
    for _ in range(2):
        listener = socket.socket()
        listener.bind(('127.0.0.1', 0))
        listener.listen(8)
        listeners.append(listener)
    say('ports', ' '.join(str(listener.getsockname()[1]) for listener in listeners), 'ready')

    def accept(listener):
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=greet_and_echo, args=(conn,), daemon=True).start()

    for listener in listeners[1:]:
        threading.Thread(target=accept, args=(listener,), daemon=True).start()
    accept(listeners[0])


def read_exactly(c, n):
    while len(c.raw) < n:
        c._fill()
    data, c.raw = c.raw[:n], c.raw[n:]
    return data


def relay(port, access_code, target):
    c = Connection(int(port))
    c.sock.settimeout(60)
    code, _ = authenticate(c, access_code)
    if code != 0:
        return
    # Plain, in place, the port little-endian.
    c.send_record(START_RELAY, bytes([0, 1]) + struct.pack('<H', target))
    body = c.expect(RELAY_REPLY)
    status, = struct.unpack('<i', body[:4])
    say('relay', status)
    if status != 0:
        return
    say('greeting', read_exactly(c, len(GREETING)).decode().strip())
    c.sock.sendall(b'through the relay\n')
    say('echo', read_exactly(c, len(b'through the relay\n')).decode().strip())


def main():
    if sys.argv[1] == 'serve':
        serve()
    else:
        relay(sys.argv[2], sys.argv[3].encode(), int(sys.argv[4]))


if __name__ == '__main__':
    try:
        main()
    except (EOFError, ConnectionResetError, OSError) as e:
        say('error', e)
    say('closed')
