"""A service manager's status socket: binds a datagram socket at the path
given, prints "listening", then prints every line of every message it
receives, flushing each, until it is killed."""
import socket
import sys

path = sys.argv[1]
peer = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
peer.bind(path)
print("listening", flush=True)
while True:
    message = peer.recv(4096).decode("utf-8", "replace")
    for line in message.splitlines():
        print(line, flush=True)
