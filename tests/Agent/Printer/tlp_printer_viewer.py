# A viewer of the printer channel: it authenticates with the access code,
# switches to the encrypted stream and to multichannel packets, opens
# "PRINTER" as channel 7, exchanges capabilities, asks for the driver's
# status, describes one printer, then takes one job: it answers the create
# request with job id 77 and every chunk one by one (its write responses
# carry the chunk's length where the status goes, as some viewers put
# something other than 0 there), and after the close
# prints the job's length and writes its bytes to OUTPUT. Prints one line per step; an error
# message (code 100) is printed and ends the run.
#
# usage: tlp_printer_viewer.py PORT ACCESS_CODE OUTPUT
import struct
import sys
from pathlib import Path

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers.tlp_viewer import Connection, authenticate, read_varint, varint  # noqa: E402
from telvane_peers.tlp_session_viewer import encrypted_packets, open_channel  # noqa: E402

CHANNEL = 7
JOB_ID = 77


class PrinterChannel:
    def __init__(self, packets):
        self.p = packets
        self.number = 1000

    def send(self, code, number, body=b''):
        payload = bytes([code]) + struct.pack('<I', number) + body
        self.p.send_data(CHANNEL, varint(len(payload)) + payload)

    def request(self, code, body=b''):
        self.number += 1
        self.send(code, self.number, body)

    def receive(self):
        while True:
            data = self.p.data.get(CHANNEL, b'')
            length, pos = read_varint(data, 0)
            if length is not None and len(data) - pos >= length:
                self.p.data[CHANNEL] = data[pos + length:]
                payload = data[pos:pos + length]
                return payload[0], struct.unpack_from('<I', payload, 1)[0], payload[5:]
            self.p._pump()


def string_at(body, pos):
    length, pos = read_varint(body, pos)
    return body[pos:pos + length].decode(), pos + length


def main():
    port, access_code = int(sys.argv[1]), sys.argv[2].encode()
    c = Connection(port)
    code, key = authenticate(c, access_code)
    if code != 0:
        return
    p = encrypted_packets(c, key)
    channel, result = open_channel(p, CHANNEL, b'PRINTER')
    print('channel', channel, result)
    if result != 0:
        return
    ch = PrinterChannel(p)

    ch.request(0, b'viewer caps')
    code, _, body = ch.receive()
    count, pos = read_varint(body, 0)
    caps = []
    for _ in range(count):
        value, pos = read_varint(body, pos)
        caps.append(value)
    print('caps', code, caps)

    ch.request(3)
    code, _, body = ch.receive()
    print('driver', code, read_varint(body, 0)[0])

    name = 'Office printer'.encode()
    ch.request(2, struct.pack('<I', 1) + struct.pack('<I', 5) + varint(len(name)) + name + varint(0))
    received = bytearray()
    while True:
        code, number, body = ch.receive()
        if code == 100:
            result = struct.unpack_from('<i', body, 0)[0]
            print('error', result, string_at(body, 4)[0])
            return
        if code == 10:
            flags, pos = read_varint(body, 0)
            fmt, pos = string_at(body, pos)
            label, pos = string_at(body, pos)
            print('create', flags, fmt, label)
            ch.send(11, number, struct.pack('<II', 0, JOB_ID))
        elif code == 20:
            job_id = struct.unpack_from('<i', body, 0)[0]
            offset, pos = read_varint(body, 4)
            length, pos = read_varint(body, pos)
            assert offset == len(received), 'offset %d after %d bytes' % (offset, len(received))
            received += body[pos:pos + length]
            print('write', job_id, offset, length)
            ch.send(21, number, struct.pack('<I', length))
        elif code == 30:
            print('close', struct.unpack_from('<i', body, 0)[0])
            ch.send(31, number)
            break
        else:
            print('unexpected', code)
            return
    with open(sys.argv[3], 'wb') as out:
        out.write(received)
    print('job', len(received))


if __name__ == '__main__':
    main()
