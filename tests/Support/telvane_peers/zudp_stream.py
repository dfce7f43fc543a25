# The client side of a ZUDP connection, written from the datagram layouts
# alone, carrying one ordered byte stream on channel 0: enough for a viewer
# that speaks the remote-control protocol over ZUDP exactly as over TCP.
# It offers the socket calls the viewers use (sendall, recv, settimeout,
# close) and runs single-threaded: acknowledgements, retransmissions and
# keep-alive answers happen inside those calls.
#
# Receiving: data packets are delivered in sequence order; every batch of
# arrivals is answered with one acknowledgement carrying the cumulative
# sequence and the runs received beyond it. Sending: the stream is cut into
# packets of at most one MSS; a packet not acknowledged within a second is
# sent again with a new transmission id.
import socket
import struct
import time

MAGIC = b'ZUDP102\x00'
DATAGRAM = 1372
MSS = DATAGRAM - 6
SPACE = 1048576
RESEND_SECONDS = 1.0


def follows(a, b):
    """Whether 16-bit sequence a comes after b (circular)."""
    d = (a - b) & 0xFFFF
    return 0 < d < 0x8000


class ZUDPStream:
    def __init__(self, port, host='127.0.0.1', timeout=20.0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.connect((host, port))
        self.timeout = timeout
        self.origin = time.monotonic()
        self.next_seq = 1
        self.next_tid = 1
        self.unacked = {}        # seq -> [payload, last send time]
        self.delivered = 0       # last sequence delivered in order
        self.early = {}          # seq -> payload (None: a message fragment), beyond delivered
        self.received = b''      # stream bytes not yet read
        self.closed = False
        self._connect()

    def _ms(self):
        return int((time.monotonic() - self.origin) * 1000) & 0xFFFFFFFF

    def _tid(self):
        tid = self.next_tid
        self.next_tid = (self.next_tid + 1) & 0xFFFF
        return tid

    def _connect(self):
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            self.sock.send(struct.pack('>B8sHBI', 0, MAGIC, self._tid(), 0, SPACE))
            self.sock.settimeout(0.5)
            try:
                raw = self.sock.recv(4096)
            except socket.timeout:
                continue
            if raw[:1] == b'\x01' and len(raw) == 16 and raw[1:5] == b'ZUDP':
                return
            if raw[:1] == b'\x02':
                raise ConnectionRefusedError('ZUDP connect rejected')
        raise TimeoutError('ZUDP connect unanswered')

    def settimeout(self, seconds):
        self.timeout = seconds

    def sendall(self, data):
        for at in range(0, len(data), MSS):
            seq = self.next_seq
            self.next_seq = (self.next_seq + 1) & 0xFFFF
            self.unacked[seq] = [data[at:at + MSS], 0.0]
            self._send_data(seq)
        self._pump(0)

    def _send_data(self, seq):
        entry = self.unacked[seq]
        entry[1] = time.monotonic()
        self.sock.send(struct.pack('>BHHB', 3, seq, self._tid(), 0) + entry[0])

    def recv(self, n):
        deadline = time.monotonic() + self.timeout
        while not self.received:
            if self.closed:
                return b''
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout('ZUDP read timed out')
            self._pump(min(left, 0.2))
        out, self.received = self.received[:n], self.received[n:]
        return out

    def _pump(self, wait):
        """Handles every datagram that arrives within wait seconds (then
        those already queued), answers them, resends what is overdue."""
        answer = None
        if wait > 0:
            self.sock.settimeout(wait)
        else:
            self.sock.setblocking(False)
        while True:
            try:
                raw = self.sock.recv(4096)
            except (socket.timeout, BlockingIOError):
                break
            self.sock.setblocking(False)
            echo = self._handle(raw)
            if echo is not None:
                answer = echo
        if answer is not None:
            self._acknowledge(answer)
        now = time.monotonic()
        for seq, entry in list(self.unacked.items()):
            if now - entry[1] >= RESEND_SECONDS:
                self._send_data(seq)

    def _handle(self, raw):
        """One datagram; answers the transmission id to acknowledge, if any."""
        if len(raw) < 3:
            return None
        kind = raw[0]
        if kind == 5:
            self.closed = True
        elif kind == 4 and len(raw) >= 17:
            cum = struct.unpack_from('>H', raw, 1)[0]
            ranges = struct.unpack_from('>%dH' % ((len(raw) - 17) // 2), raw, 17)
            for seq in list(self.unacked):
                if not follows(seq, cum):
                    del self.unacked[seq]
            for first, last in zip(ranges[0::2], ranges[1::2]):
                for seq in list(self.unacked):
                    if not follows(first, seq) and not follows(seq, last):
                        del self.unacked[seq]
        elif kind == 3 and len(raw) >= 6:
            seq, tid = struct.unpack_from('>HH', raw, 1)
            if len(raw) > 6:  # an empty one is a keep-alive: acknowledged only
                self._arrived(seq, raw[6:])
            return tid
        elif 6 <= kind <= 9 and len(raw) >= 7:
            seq, tid = struct.unpack_from('>HH', raw, 1)
            self._arrived(seq, None)  # messages take a sequence; none is used
            return tid
        elif kind == 10 and len(raw) == 5:
            seq, tid = struct.unpack_from('>HH', raw, 1)
            while follows(seq, self.delivered):
                self._arrived((self.delivered + 1) & 0xFFFF, self.early.get((self.delivered + 1) & 0xFFFF))
            return tid
        return None

    def _arrived(self, seq, payload):
        if not follows(seq, self.delivered):
            return  # a duplicate
        self.early[seq] = payload
        while True:
            nxt = (self.delivered + 1) & 0xFFFF
            if nxt not in self.early:
                break
            piece = self.early.pop(nxt)
            if piece:
                self.received += piece
            self.delivered = nxt

    def _acknowledge(self, echo):
        # Runs received beyond the cumulative point, ascending.
        ranges = []
        for seq in sorted(self.early, key=lambda s: (s - self.delivered) & 0xFFFF):
            if ranges and ranges[-1][1] == (seq - 1) & 0xFFFF:
                ranges[-1][1] = seq
            else:
                ranges.append([seq, seq])
        ranges = ranges[:338]
        free = max(0, SPACE - len(self.received))
        now = self._ms()
        packet = struct.pack('>BHHIII', 4, self.delivered, echo, now, now, free)
        packet += b''.join(struct.pack('>HH', a, b) for a, b in ranges)
        self.sock.send(packet)

    def close(self):
        try:
            self.sock.send(struct.pack('>B8sHB', 5, MAGIC, self._tid(), 0))
        except OSError:
            pass
        self.sock.close()
