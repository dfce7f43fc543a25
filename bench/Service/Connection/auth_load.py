"""Authentications against the connection server, for its benchmark.

Usage: auth_load.py PORT VIEWERS ROUNDS MODE

VIEWERS threads each authenticate ROUNDS times with the access code
"424242" (a new connection each time: hello, intent, methods, the key
exchange and the encrypted code) and check the result 0. Meanwhile a second
process connects from 127.0.0.2 once a second with a wrong code, so that one
party keeps failing (and is banned) while the others work. MODE "echo" sends
the same records, with the same client-side key exchange, to an echo server
and reads each back: the floor. Prints the seconds the viewers took.
"""
import multiprocessing
import os
import socket
import sys
import threading
import time
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import connection_viewer  # noqa: E402
from telvane_peers.tlp_viewer import PRIME, Connection, data_field  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
import hashlib  # noqa: E402


def authenticate(port, code):
    c = Connection(port)
    try:
        answer, _ = connection_viewer.authenticate(c, 5, code, '')
    finally:
        c.sock.close()
    return answer


def echo_round(port):
    """The viewer's bytes and its own key work, answered by an echo."""
    sock = socket.create_connection(('127.0.0.1', port), timeout=20)
    try:
        def exchange(data):
            sock.sendall(data)
            got = b''
            while len(got) < len(data):
                chunk = sock.recv(65536)
                if not chunk:
                    raise EOFError
                got += chunk
        exchange(b'\x00\x00\x0f\x00TLP001.004.000\x00')
        exchange(b'\x06\x16\x02\x65')
        exchange(b'\x02\x0d\x05')
        y = int.from_bytes(os.urandom(128), 'big')
        public = pow(2, y, PRIME)
        shared = pow(public, y, PRIME)
        raw = shared.to_bytes((shared.bit_length() + 7) // 8, 'big')
        key = hashlib.md5(raw + bytes(128 - len(raw))).digest()
        block = data_field(b'') + data_field(b'424242')
        block += bytes(-len(block) % 128)
        ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        exchange(data_field(ecb.update(block) + ecb.finalize() + public.to_bytes(128, 'big')))
    finally:
        sock.close()


def fail_every_second(port, stop):
    """Another party (127.0.0.2), failing once a second until stopped."""
    real = socket.create_connection
    socket.create_connection = lambda address, timeout=None: real(address, timeout, ('127.0.0.2', 0))
    while not stop.wait(1.0):
        try:
            authenticate(port, '000000')
        except (OSError, EOFError, AssertionError):
            pass  # refused or dropped once banned: still a failing party


def main():
    port, viewers, rounds, mode = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    if mode != 'echo':
        # Known from here on: a failure elsewhere does not hold it back.
        assert ' result 0 ' in authenticate(port, '424242')
    stop = multiprocessing.Event()
    failing = multiprocessing.Process(target=fail_every_second, args=(port, stop))
    failing.start()
    errors = []

    def viewer():
        try:
            for _ in range(rounds):
                if mode == 'echo':
                    echo_round(port)
                else:
                    answer = authenticate(port, '424242')
                    assert ' result 0 ' in answer, answer
        except Exception as error:  # reported below, counted as a failure
            errors.append(repr(error))

    start = time.monotonic()
    threads = [threading.Thread(target=viewer) for _ in range(viewers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    stop.set()
    failing.join()
    if errors:
        print('error', errors[0])
        sys.exit(1)
    print('%.6f' % elapsed)


if __name__ == '__main__':
    main()
