// ZUDPRecvQueue: the receive side of one reliable UDP connection. It keeps
// the sequenced packets (stream data and message fragments) that arrived,
// hands out stream bytes in sequence order one channel at a time and whole
// messages, fills the acknowledgements that go back to the peer, and
// decrypts payloads once a key is set.
//
// What a peer sends cannot make it grow without bound: packets before the
// expected sequence, duplicates and packets more than half the sequence
// space ahead are not stored, and a packet that would take the queued bytes
// beyond the capacity (the receive space the connection advertises) or the
// stored packets beyond 8192 is dropped. A dropped packet is still
// acknowledged, without being claimed, so the peer sends it again once the
// application has read and space is free. One exception keeps a connection
// from locking up: the packet that closes the gap at the head is taken
// while the reader has nothing else to read (at most one payload beyond the
// capacity).
//
// Any thread; every operation takes the queue's own lock. The socket calls
// in with its own lock held (order: receiver, socket, queue).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAESCryptorCBC;
class ZData;
class ZMutableData;
struct ZUDPPacket;

class ZUDPRecvQueue : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new, uninitialised queue; null when memory is short.
    static ZRef<ZUDPRecvQueue> create();
    // "ZUDPRecvQueue", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // Datagram size (1372 in practice: it sizes the acknowledgement's range
    // list) and capacity in bytes (1048576). Expected sequence 1, empty.
    // kZOK, or kZErrFail when memory is short.
    ZResult init(uint32_t datagramSize, uint32_t capacity);

    // A sequenced packet (data or message fragment) arrived. readable: data
    // became readable by it; ack: the acknowledgement to send back (always
    // filled); empty: the packet carried no payload (a keep-alive or an empty
    // message), so the acknowledgement should go out at once. The packet is
    // left unchanged (the queue decrypts its own copy while a key is set).
    void addPacket(const ZUDPPacket& packet, bool& readable, ZUDPPacket& ack, bool& empty);

    // A shift-sequence packet: everything up to and including its sequence
    // counts as delivered. readable and ack as for addPacket.
    void shift(const ZUDPPacket& packet, bool& readable, ZUDPPacket& ack);

    // Stream bytes of one channel in order, at most length of them. channel:
    // the channel read; count: bytes copied (0 is possible). windowUpdate:
    // packets were freed from the head, and ack holds an acknowledgement with
    // the new free space to send. kZOK, or kZErrInvalidArguments for a null
    // buffer with a length.
    ZResult readData(uint32_t& channel, void* buffer, uint64_t length, uint64_t& count, bool& windowUpdate,
                     ZUDPPacket& ack);

    // The first complete message, in sequence order: its channel, flags
    // (always 0) and the queue's message buffer (reused by the next
    // readMessage; copy it to keep it). A message is a whole-message packet,
    // or a first, middles and a last fragment at consecutive sequences on
    // one channel. kZOK, or kZErrEmpty when no complete message exists.
    ZResult readMessage(uint32_t& channel, uint32_t& flags, ZRef<ZData>& data);

    // The acknowledgement of what the queue holds now, as addPacket fills
    // it (the last transmission id seen echoed).
    void fillAck(ZUDPPacket& ack);

    // True when readData or readMessage would deliver something.
    bool hasReadable();
    // Capacity minus queued bytes, 0 when negative.
    uint32_t freeSpace();
    // Starts decrypting payloads with an AES-128-CBC cryptor made from the
    // first 16 bytes of the key, or stops for null (or a key shorter than
    // 16 bytes, which is logged).
    void setKey(ZData* keyOrNull);

    // For tests and diagnostics.
    uint16_t expectedSequence();
    uint64_t bytesQueued();
    size_t packetCount();

protected:
    ZUDPRecvQueue();
    ~ZUDPRecvQueue() override;

private:
    struct State;
    using Lock = std::lock_guard<std::recursive_mutex>;

    std::recursive_mutex m_lock;     // guards m_state
    std::unique_ptr<State> m_state;  // the packet list, counters, buffers and cryptor
};
