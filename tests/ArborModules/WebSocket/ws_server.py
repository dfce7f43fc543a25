"""A websocket peer for the client's tests: an asyncio server on 127.0.0.1,
port 0, that prints its port on the first line of standard output.

Usage: ws_server.py MODE [CERT KEY]

The handshake is written here (strict libraries refuse keys longer than 24
characters); frames are read and written with websockets.frames. Modes:
    echo        answers the upgrade with, in the same write, one binary
                frame holding the key the client sent; then sends back every
                binary frame's payload as one unmasked binary frame
    badaccept   answers 101 with a wrong accept value
    keepalive   answers 101 with "Connection: keep-alive, Upgrade"
    notfound    answers 404
With CERT and KEY the server speaks TLS.
"""
import asyncio
import base64
import hashlib
import ssl
import sys

from websockets.frames import Frame, Opcode
from websockets.streams import StreamReader

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MODE = sys.argv[1]


def accept_for(key):
    return base64.b64encode(hashlib.sha1(key + GUID).digest())


async def read_frame(reader, buffered):
    parser = Frame.parse(buffered.read_exact, mask=True, max_size=None)
    while True:
        try:
            next(parser)
        except StopIteration as done:
            return done.value
        data = await reader.read(65536)
        if not data:
            buffered.feed_eof()
        else:
            buffered.feed_data(data)


async def serve(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        key = b""
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"sec-websocket-key":
                key = value.strip()
        if MODE == "notfound":
            writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            return
        accept = accept_for(key)
        connection = b"Upgrade"
        if MODE == "badaccept":
            accept = accept_for(key + b"x")
        if MODE == "keepalive":
            connection = b"keep-alive, Upgrade"
        answer = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: " + connection +
                  b"\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        answer += Frame(Opcode.BINARY, key).serialize(mask=False)
        writer.write(answer)
        await writer.drain()
        buffered = StreamReader()
        while True:
            frame = await read_frame(reader, buffered)
            if frame.opcode == Opcode.BINARY:
                writer.write(Frame(Opcode.BINARY, frame.data).serialize(mask=False))
            elif frame.opcode == Opcode.CLOSE:
                return
            await writer.drain()
    except (EOFError, ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
