"""The viewer's side of a cloud connection (the client role), for the
connection broker's tests.

Messages on a tunnel stream are a 32-bit little-endian length and a binary
property list dictionary {"type": "request"/"response", "message": name,
fields...}. The viewer sends "clientinfo", gets "peerinfo", sends its
"candidates" (none, NAT class 6), reads the server's and settles on a path:

  tunnel    "starttunnel" request, then the tunnel carries the session;
  tcp       a direct TCP stream to the server's first "tcp" candidate, opened
            with the keyed hello both ways (AES-ECB, 1024 bytes);
  badhello  as tcp, with a hello for another token: the server must refuse;
  auto      tcp when the server sent a "tcp" candidate, else tunnel;
  p2phold   (with --udp) once acknowledged, a "p2p" request for "zudp";
            prints "p2p reply PROTOCOL" and then holds the tunnel open
            until the broker closes it.

Where the gateway is:
  --gateway-listen   this script is the gateway too: it listens on a free
                     loopback port (printed "listening PORT"), takes the
                     broker's tunnel connection, reads its "clientinfo"
                     (printed "clientinfo JSON") and answers "peerinfo"
                     describing this viewer;
  --entry HOST:PORT  a real gateway's tcp tunnel entry: the viewer sends its
                     own "clientinfo" (with "targetmachineuid") and waits for
                     the gateway's "peerinfo".
  --relay            no viewer: the gateway's part only, for two brokers of
                     ours: it listens (printed "listening PORT"), takes one
                     tunnel connection from each side, answers each
                     "clientinfo" with a "peerinfo" describing the other side
                     and then relays the two streams' bytes both ways.
                     "--relay --netns NAME --listen ADDRESS" does so in the
                     network namespace /run/netns/NAME on that address.

With --udp ADDRESS the viewer binds a UDP socket on the address, sends it as
its one "udp" candidate and, once the server's candidates are in, exchanges
peer-to-peer datagrams with the server's "udp" candidates (a binary property
list {"machine_uid", "is_ack" once the server was heard, "token"}, framed and
AES-ECB encrypted with the key when there is one): it prints "heard HOST:PORT"
for the first datagram of the server, "acked HOST:PORT" for the first one
carrying "is_ack", goes on acknowledging a little longer, and then takes its
path. Datagrams of another machine or token print "refused HOST:PORT".

Once a path is settled it prints "established MODE", then relays the
session between that stream and one local connection on a free loopback
port (printed "bridge PORT"), so a protocol viewer can connect there. With
--exchange it instead writes "from-viewer\\n", prints "received LINE" for
the first line that comes back and closes.
"""
import argparse
import json
import os
import plistlib
import select
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HELLO_LENGTH = 1024


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def send_message(sock, kind, name, fields=None):
    body = {"type": kind, "message": name}
    body.update(fields or {})
    data = plistlib.dumps(body, fmt=plistlib.FMT_BINARY)
    sock.sendall(struct.pack("<I", len(data)) + data)


def read_message(sock):
    (length,) = struct.unpack("<I", recv_exact(sock, 4))
    message = plistlib.loads(recv_exact(sock, length))
    if not isinstance(message, dict) or not isinstance(message.get("message"), str):
        raise ValueError("not a tunnel message: %r" % (message,))
    return message


def cipher(key):
    return Cipher(algorithms.AES(key), modes.ECB())


def make_hello(key, machine_uid, token):
    body = plistlib.dumps({"machine_uid": machine_uid, "token": token}, fmt=plistlib.FMT_BINARY)
    plain = struct.pack("<I", len(body)) + body
    plain += os.urandom(HELLO_LENGTH - len(plain))
    enc = cipher(key).encryptor()
    return enc.update(plain) + enc.finalize()


def check_hello(key, data, machine_uid, token):
    dec = cipher(key).decryptor()
    plain = dec.update(data) + dec.finalize()
    (length,) = struct.unpack("<I", plain[:4])
    if length + 4 > len(plain):
        return False
    try:
        hello = plistlib.loads(plain[4:4 + length])
    except Exception:
        return False
    return isinstance(hello, dict) and hello.get("token") == token and hello.get("machine_uid") == machine_uid


def scheme_candidates(candidates, scheme):
    found = []
    for text in candidates or []:
        if not isinstance(text, str) or not text.startswith(scheme + "://"):
            continue
        rest = text[len(scheme) + 3:].split("?")[0]
        host, _, port = rest.rpartition(":")
        found.append((host.strip("[]"), int(port)))
    return found


def tcp_candidates(candidates):
    return scheme_candidates(candidates, "tcp")


def make_datagram(key, machine_uid, token, ack):
    body = {"machine_uid": machine_uid}
    if ack:
        body["is_ack"] = True
    body["token"] = token
    data = plistlib.dumps(body, fmt=plistlib.FMT_BINARY)
    if not key:
        return data
    plain = struct.pack("<I", len(data)) + data + os.urandom(1)
    while len(plain) % 16:
        plain += os.urandom(1)
    enc = cipher(key).encryptor()
    return enc.update(plain) + enc.finalize()


def read_datagram(key, data):
    try:
        if key:
            if len(data) % 16:
                return None
            dec = cipher(key).decryptor()
            plain = dec.update(data) + dec.finalize()
            (length,) = struct.unpack("<I", plain[:4])
            if length + 4 > len(plain):
                return None
            data = plain[4:4 + length]
        value = plistlib.loads(data)
    except Exception:
        return None
    return value if isinstance(value, dict) else None


def exchange_datagrams(sock, targets, key, machine, token, server_uid, seconds=20.0):
    """Sends to the targets every 20 ms and reads the server's datagrams
    until acknowledged (and half a second of acknowledging after that)."""
    targets = list(targets)
    heard = False
    acked_at = None
    deadline = time.monotonic() + seconds
    next_send = 0.0
    while time.monotonic() < deadline:
        now = time.monotonic()
        if acked_at is not None and now - acked_at > 0.5:
            return True
        if now >= next_send:
            for target in targets:
                sock.sendto(make_datagram(key, machine, token, heard), target)
            next_send = now + 0.02
        readable, _, _ = select.select([sock], [], [], max(0.0, next_send - time.monotonic()))
        if not readable:
            continue
        data, sender = sock.recvfrom(4096)
        value = read_datagram(key, data)
        if value is None:
            continue
        if value.get("machine_uid") != server_uid or ("token" in value and value.get("token") != token):
            say("refused %s:%d" % sender[:2])
            continue
        if sender[:2] not in targets:
            targets.append(sender[:2])
        if not heard:
            heard = True
            say("heard %s:%d" % sender[:2])
        if value.get("is_ack") is True and acked_at is None:
            acked_at = time.monotonic()
            say("acked %s:%d" % sender[:2])
    return acked_at is not None


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def serve(stream, args):
    if args.exchange:
        stream.sendall(b"from-viewer\n")
        line = b""
        while not line.endswith(b"\n"):
            chunk = stream.recv(1)
            if not chunk:
                break
            line += chunk
        say("received " + line.decode(errors="replace").strip())
        stream.close()
        return
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("bridge %d" % listener.getsockname()[1])
    listener.settimeout(60)
    local, _ = listener.accept()
    relay(local, stream)
    local.close()
    stream.close()


def peer_of(info, address):
    """The peer information the gateway gives about a side."""
    peer = {"external_ip": address[0], "internal_ip": info.get("internal_ip", address[0])}
    for key in ("machineuid", "hyperversion", "crypt_methods", "udp_protocols"):
        if key in info:
            peer[key] = info[key]
    peer["proto"] = "tcp"
    return peer


def enter_namespace(name):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + name, os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "setns " + name)
    os.close(fd)


def run_relay(address="127.0.0.1"):
    listener = socket.socket()
    listener.bind((address, 0))
    listener.listen(4)
    listener.settimeout(60)
    say("listening %d" % listener.getsockname()[1])
    sides = []
    while len(sides) < 2:
        sock, address = listener.accept()
        info = read_message(sock)
        say("clientinfo " + json.dumps({k: v for k, v in info.items() if not isinstance(v, bytes)},
                                       sort_keys=True))
        sides.append((sock, address, info))
    for (sock, address, _), (_, other_address, other_info) in zip(sides, reversed(sides)):
        send_message(sock, "response", "peerinfo",
                     {"peerinfo": peer_of(other_info, other_address),
                      "external_ip": address[0], "external_port": address[1]})
    say("paired")
    relay(sides[0][0], sides[1][0])
    say("relay ended")
    return 0


def main():
    if sys.argv[1:2] == ["--relay"]:
        options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
        if "--netns" in options:
            enter_namespace(options["--netns"])
        return run_relay(options.get("--listen", "127.0.0.1"))
    parser = argparse.ArgumentParser()
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--gateway-listen", action="store_true")
    where.add_argument("--entry")
    parser.add_argument("--token", required=True)
    parser.add_argument("--machine", default="viewer-uid")
    parser.add_argument("--target", default="")
    parser.add_argument("--key", default="", help="session key in hex; empty: no crypt methods")
    parser.add_argument("--version", default="1.1")
    parser.add_argument("--path", default="auto", choices=["auto", "tunnel", "tcp", "badhello", "p2phold"])
    parser.add_argument("--p2p-first", action="store_true", help="send a p2p request before the path")
    parser.add_argument("--exchange", action="store_true")
    parser.add_argument("--udp", default="", help="address for the peer-to-peer datagrams")
    args = parser.parse_args()
    key = bytes.fromhex(args.key) if args.key else None

    if args.gateway_listen:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(60)
        say("listening %d" % listener.getsockname()[1])
        tunnel, address = listener.accept()
        info = read_message(tunnel)
        shown = {k: v for k, v in info.items() if not isinstance(v, bytes)}
        say("clientinfo " + json.dumps(shown, sort_keys=True))
        server_uid = info.get("machineuid")
        peer = {"machineuid": args.machine, "hyperversion": args.version, "proto": "tcp",
                "external_ip": "127.0.0.1", "internal_ip": "127.0.0.1"}
        if key:
            peer["crypt_methods"] = ["aes128_cbc"]
        send_message(tunnel, "response", "peerinfo",
                     {"peerinfo": peer, "external_ip": address[0], "external_port": address[1]})
    else:
        host, _, port = args.entry.rpartition(":")
        tunnel = socket.create_connection((host, int(port)), timeout=60)
        info = {"machineuid": args.machine, "targetmachineuid": args.target, "token": args.token,
                "internal_addresses": ["127.0.0.1"], "hyperversion": args.version,
                "internal_ip": "127.0.0.1", "internal_port": tunnel.getsockname()[1]}
        if key:
            info["crypt_methods"] = ["aes128_cbc"]
        send_message(tunnel, "request", "clientinfo", info)
        while True:
            message = read_message(tunnel)
            if message["message"] == "peerinfo":
                break
        server_uid = (message.get("peerinfo") or {}).get("machineuid")
        say("peerinfo " + json.dumps({k: v for k, v in (message.get("peerinfo") or {}).items()
                                      if not isinstance(v, bytes)}, sort_keys=True))

    udp = None
    own = []
    if args.udp:
        udp = socket.socket(socket.AF_INET6 if ":" in args.udp else socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((args.udp, 0))
        own = ["udp://%s:%d" % (args.udp, udp.getsockname()[1])]
    send_message(tunnel, "request", "candidates", {"candidates": own, "nat": 1 if own else 6})
    reply = read_message(tunnel)
    candidates = reply.get("candidates")
    say("candidates %s nat %s" % (json.dumps(candidates), reply.get("nat")))
    if udp:
        if not exchange_datagrams(udp, scheme_candidates(candidates, "udp"), key, args.machine, args.token,
                                  server_uid):
            say("no acknowledgement")
        udp.close()

    if args.p2p_first:
        send_message(tunnel, "request", "p2p", {"remoteAddress": "127.0.0.1", "remotePort": 9, "udp_protocol": "zudp"})

    if args.path == "p2phold":
        send_message(tunnel, "request", "p2p", {"remoteAddress": "127.0.0.1", "remotePort": 9, "udp_protocol": "zudp"})
        while True:
            reply = read_message(tunnel)
            if reply["message"] == "p2p":
                break
        say("p2p reply %s" % reply.get("udp_protocol"))
        try:
            while tunnel.recv(4096):
                pass
        except OSError:
            pass
        return 0

    tcp = tcp_candidates(candidates)
    path = args.path
    if path == "auto":
        path = "tcp" if tcp and key else "tunnel"
    if path in ("tcp", "badhello"):
        if not tcp or not key:
            say("no tcp candidate")
            return 1
        direct = socket.create_connection(tcp[0], timeout=30)
        token = args.token if path == "tcp" else args.token + "-other"
        direct.sendall(make_hello(key, args.machine, token))
        try:
            answer = recv_exact(direct, HELLO_LENGTH)
        except (EOFError, ConnectionError, socket.timeout) as error:
            say("hello refused (%s)" % error)
            return 0
        if not check_hello(key, answer, server_uid, args.token):
            say("server hello bad")
            return 1
        say("established tcp")
        tunnel.close()
        serve(direct, args)
        return 0

    send_message(tunnel, "request", "starttunnel")
    while True:
        reply = read_message(tunnel)
        if reply["message"] == "starttunnel":
            break
        say("ignored %s" % reply["message"])
    say("established tunnel")
    serve(tunnel, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
