"""A UDP receiver that reports the IP time-to-live of every datagram it
gets (IP_RECVTTL), for the NAT punch's tests.

Usage: ttl_receiver.py ADDRESS   binds ADDRESS on a free port, prints
"port N", then one line "ttl T data HEX" per datagram; exits after 60 s
without a datagram.
"""
import socket
import struct
import sys


# Not every Python names them; these are Linux's values.
IP_RECVTTL = getattr(socket, "IP_RECVTTL", 12)
IP_TTL = getattr(socket, "IP_TTL", 2)


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    sock.bind((sys.argv[1], 0))
    sock.settimeout(60)
    print("port %d" % sock.getsockname()[1], flush=True)
    while True:
        try:
            data, ancillary, _, _ = sock.recvmsg(65536, socket.CMSG_SPACE(4))
        except socket.timeout:
            return 0
        ttl = -1
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_TTL:
                (ttl,) = struct.unpack("i", value[:4])
        print("ttl %d data %s" % (ttl, data.hex()), flush=True)


if __name__ == "__main__":
    sys.exit(main())
