"""What the local RPC peers share: the frame of a message, and connections
made as another local user.

Frames: a 32-bit little-endian length, then a binary property list."""
import os
import plistlib
import socket
import struct

NOBODY = 65534


def frame(message):
    """The message (a dictionary) as one frame."""
    body = plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
    return struct.pack("<I", len(body)) + body


def as_nobody(make):
    """Runs make() in a forked child that dropped its ids to uid and gid
    65534; make returns a list of sockets, which the child hands back.
    Returns them: the service sees them made by that user."""
    parent, child = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            made = make()
            socket.send_fds(child, [b"s"], [s.fileno() for s in made])
        finally:
            os._exit(0)
    # With its own end closed here, the parent reads an end of stream, not
    # a wait without end, from a child that failed before handing them.
    child.close()
    os.waitpid(pid, 0)
    _, fds, _, _ = socket.recv_fds(parent, 1, 1024)
    parent.close()
    if not fds:
        raise RuntimeError("the child made no connection as uid %d" % NOBODY)
    return [socket.socket(fileno=fd) for fd in fds]
