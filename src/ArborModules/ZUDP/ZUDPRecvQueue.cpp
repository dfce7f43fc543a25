#include "ArborModules/ZUDP/ZUDPRecvQueue.h"

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"

Z_DEFINE_CLASS_NAME(ZUDPRecvQueue);

namespace {

const char kTag[] = "ZUDPRecvQueue";

constexpr uint32_t kMessageBufferCapacity = 32768;
constexpr uint32_t kKeyBytes = 16;
// Sequences are compared circularly, so only the half of the sequence space
// after the expected sequence can be told apart from old ones. A packet that
// far ahead is out of any sender's window and is not stored.
constexpr uint32_t kSequenceWindow = 32767;
// At most this many packets are kept, whatever their size: it bounds the
// time each arrival costs and the memory a peer sending tiny packets takes.
constexpr size_t kMaxEntries = 8192;
// Records and payload buffers of removed packets kept for the next arrivals,
// so that a steady flow allocates nothing; beyond this many they are freed.
// About a sixth of what a full queue holds, enough for the packets one
// 64 KiB read frees and the bursts between reads.
constexpr size_t kPoolLimit = 128;

bool isMessageType(uint8_t type) { return type >= kZUDPMessageFirst && type <= kZUDPMessageWhole; }
bool isMessageStart(uint8_t type) { return type == kZUDPMessageFirst || type == kZUDPMessageWhole; }

// One stored packet: header fields and the payload bytes still unread.
struct ZUDPRecvQueueEntry {
    uint8_t type = 0;
    uint16_t channel = 0;
    bool consumed = false;
    uint32_t readOffset = 0;       // bytes of payload already handed out
    std::vector<uint8_t> payload;  // freed once consumed

    uint32_t remaining() const { return static_cast<uint32_t>(payload.size()) - readOffset; }
};

}  // namespace

struct ZUDPRecvQueue::State {
    using Entry = ZUDPRecvQueueEntry;
    // Keyed by the sequence unwrapped to 64 bits, so the order never changes
    // as the 16-bit numbers wrap: the key of a sequence s is
    // expectedIndex + ((s - expected) mod 65536).
    using List = std::map<uint64_t, Entry>;

    uint32_t datagramSize = kZUDPDatagramSize;
    uint32_t capacity = kZUDPReceiveCapacity;
    List entries;
    uint64_t expectedIndex = 1;  // the unwrapped expected sequence; its low 16 bits are on the wire
    // The key after the consecutive run at the head: every key from
    // expectedIndex up to it is stored, it is not. Kept as entries come and
    // go, so an acknowledgement costs no walk over the run.
    uint64_t runEnd = 1;
    uint64_t bytesQueued = 0;    // unread payload bytes of unconsumed entries
    size_t messageStarts = 0;    // unconsumed first and whole message entries: no search without one
    uint16_t lastTransmissionId = 0;
    ZRef<ZMutableData> messageBuffer = ZMutableData::dataWithCapacity(kMessageBufferCapacity);  // reused by readMessage
    ZRef<ZData> key;
    ZRef<ZAESCryptorCBC> cryptor;
    ZUDPPacket scratch;  // the decrypted copy of an arriving packet
    std::vector<List::node_type> freeNodes;           // records of removed entries, at most kPoolLimit
    std::vector<std::vector<uint8_t>> freePayloads;  // emptied payload buffers, at most kPoolLimit

    uint16_t expected() const { return static_cast<uint16_t>(expectedIndex); }

    // The consecutive run at the head: the key after its last entry.
    uint64_t firstMissingIndex() const { return runEnd; }

    // Counts the run afresh, after the head moved by more than its consumed
    // entries.
    void recountRunEnd() {
        runEnd = expectedIndex;
        for (auto it = entries.lower_bound(expectedIndex); it != entries.end() && it->first == runEnd; ++it)
            ++runEnd;
    }

    // The last entry of a complete message that starts at it, or end.
    List::const_iterator completeMessageEnd(List::const_iterator it) const {
        const Entry& first = it->second;
        if (first.consumed)
            return entries.end();
        if (first.type == kZUDPMessageWhole)
            return it;
        if (first.type != kZUDPMessageFirst)
            return entries.end();
        // Fragments of one message carry consecutive sequences and one
        // channel; anything else between them leaves the message incomplete.
        uint64_t next = it->first + 1;
        for (auto part = std::next(it); part != entries.end(); ++part, ++next) {
            const Entry& entry = part->second;
            if (part->first != next || entry.consumed || entry.channel != first.channel)
                return entries.end();
            if (entry.type == kZUDPMessageLast)
                return part;
            if (entry.type != kZUDPMessageMiddle)
                return entries.end();
        }
        return entries.end();
    }

    List::const_iterator firstCompleteMessage(List::const_iterator& last) const {
        if (messageStarts == 0)
            return entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.consumed || (it->second.type != kZUDPMessageFirst && it->second.type != kZUDPMessageWhole))
                continue;
            last = completeMessageEnd(it);
            if (last != entries.end())
                return it;
        }
        return entries.end();
    }

    bool hasReadable() const {
        uint64_t next = expectedIndex;
        for (auto it = entries.begin(); it != entries.end() && it->first == next; ++it, ++next) {
            if (!it->second.consumed && it->second.type == kZUDPData)
                return true;
        }
        List::const_iterator last;
        return firstCompleteMessage(last) != entries.end();
    }

    void consume(Entry& entry) {
        if (isMessageStart(entry.type))
            --messageStarts;
        bytesQueued -= entry.remaining();
        entry.consumed = true;
        entry.readOffset = 0;
        // The payload leaves the entry now, whether or not the entry leaves
        // the list soon; its buffer serves a later arrival while the pool
        // has room.
        entry.payload.clear();
        if (freePayloads.size() < kPoolLimit)
            freePayloads.push_back(std::move(entry.payload));
        std::vector<uint8_t>().swap(entry.payload);
    }

    // Takes the entry out of the list, keeping its record for reuse.
    void remove(List::iterator it) {
        List::node_type node = entries.extract(it);
        if (freeNodes.size() < kPoolLimit)
            freeNodes.push_back(std::move(node));
    }

    void removeConsumedHead() {
        while (!entries.empty() && entries.begin()->first == expectedIndex && entries.begin()->second.consumed) {
            remove(entries.begin());
            ++expectedIndex;
        }
    }

    // Stores a copy of the packet unless it is old, a duplicate or beyond
    // what the queue takes; true when stored.
    bool insert(const ZUDPPacket& packet) {
        if (ZUDPIsBefore(packet.sequence, expected()))
            return false;
        const uint32_t offset = static_cast<uint16_t>(packet.sequence - expected());
        if (offset >= kSequenceWindow)
            return false;
        const uint64_t key = expectedIndex + offset;
        if (entries.count(key))
            return false;
        const uint32_t length = packet.payloadLength;
        if (bytesQueued + length > capacity || entries.size() >= kMaxEntries) {
            // Full. Only the packet that closes the gap at the head gets in,
            // and only while the reader has nothing to take: without it the
            // reader could never free space. The excess is one payload.
            const bool unblocksReader = key == firstMissingIndex() && !hasReadable() && bytesQueued <= capacity &&
                                        entries.size() <= kMaxEntries;
            if (!unblocksReader) {
                ZLog(kTag, nullptr, kZLogDebug, "packet %d dropped, receive queue full", static_cast<int32_t>(packet.sequence));
                return false;
            }
        }
        List::node_type node;
        if (!freeNodes.empty()) {
            node = std::move(freeNodes.back());
            freeNodes.pop_back();
            node.key() = key;
        } else {
            List fresh;
            node = fresh.extract(fresh.emplace(key, Entry()).first);
        }
        Entry& entry = node.mapped();
        entry.type = packet.type;
        entry.channel = packet.channel;
        entry.consumed = false;
        entry.readOffset = 0;
        if (!freePayloads.empty()) {
            entry.payload = std::move(freePayloads.back());
            freePayloads.pop_back();
        }
        entry.payload.assign(packet.payload, packet.payload + length);
        auto stored = entries.insert(std::move(node)).position;
        // The packet that fills the gap joins the run and the stored ones
        // right behind it with it.
        for (auto it = stored; it != entries.end() && it->first == runEnd; ++it)
            ++runEnd;
        bytesQueued += length;
        if (isMessageStart(packet.type))
            ++messageStarts;
        return true;
    }

    void fillAck(ZUDPPacket& ack) const {
        ack.reset();
        ack.type = kZUDPAck;
        const uint64_t next = runEnd;
        auto it = entries.lower_bound(next);
        ack.cumulativeSequence = static_cast<uint16_t>(next - 1);
        ack.echoedTransmissionId = lastTransmissionId;
        ack.freeSpace = freeSpace();
        ack.payloadLength = 0;
        // Runs beyond the gap as (first, last) pairs, whole pairs only.
        uint32_t slots = datagramSize > kZUDPAckHeaderSize ? (datagramSize - kZUDPAckHeaderSize) / 2 : 0;
        if (slots > kZUDPPayloadCapacity / 2)
            slots = kZUDPPayloadCapacity / 2;
        while (it != entries.end() && slots >= 2) {
            const uint64_t first = it->first;
            uint64_t last = first;
            for (++it; it != entries.end() && it->first == last + 1; ++it)
                ++last;
            ack.appendRangeValue(static_cast<uint16_t>(first));
            ack.appendRangeValue(static_cast<uint16_t>(last));
            slots -= 2;
        }
    }

    uint32_t freeSpace() const { return bytesQueued >= capacity ? 0 : static_cast<uint32_t>(capacity - bytesQueued); }
};

ZUDPRecvQueue::ZUDPRecvQueue() = default;

ZUDPRecvQueue::~ZUDPRecvQueue() = default;

ZRef<ZUDPRecvQueue> ZUDPRecvQueue::create() {
    ZRef<ZUDPRecvQueue> queue(new ZUDPRecvQueue);
    queue->m_state.reset(new State);
    return queue;
}

void* ZUDPRecvQueue::conformsTo(ZClassName name) { return ZConformsToChain<ZUDPRecvQueue, ZObject>(this, name); }

ZResult ZUDPRecvQueue::init(uint32_t datagramSize, uint32_t capacity) {
    Lock lock(m_lock);
    State& state = *m_state;
    state.datagramSize = datagramSize;
    state.capacity = capacity;
    state.entries.clear();
    state.expectedIndex = 1;
    state.runEnd = 1;
    state.bytesQueued = 0;
    state.messageStarts = 0;
    state.lastTransmissionId = 0;
    return state.messageBuffer ? ZResult(kZOK) : ZResult(kZErrFail);
}

void ZUDPRecvQueue::addPacket(const ZUDPPacket& packet, bool& readable, ZUDPPacket& ack, bool& empty) {
    Lock lock(m_lock);
    State& state = *m_state;
    readable = false;
    empty = false;
    if (packet.payloadLength == 0) {
        empty = true;
    } else if (packet.isSequenced() && packet.payloadLength <= kZUDPPayloadCapacity) {
        const ZUDPPacket* stored = &packet;
        bool isUsable = true;
        if (state.cryptor) {
            state.scratch.copyFrom(packet);
            stored = &state.scratch;
            if (ZUDPPacket::decryptPayload(state.scratch, state.cryptor.get()).failed()) {
                ZLog(kTag, this, kZLogDebug, "packet %d failed to decrypt", static_cast<int32_t>(packet.sequence));
                isUsable = false;
            } else if (state.scratch.payloadLength == 0) {
                empty = true;
                isUsable = false;
            }
        }
        if (isUsable && state.insert(*stored))
            readable = state.hasReadable();
    }
    state.lastTransmissionId = packet.transmissionId;
    state.fillAck(ack);
}

void ZUDPRecvQueue::shift(const ZUDPPacket& packet, bool& readable, ZUDPPacket& ack) {
    Lock lock(m_lock);
    State& state = *m_state;
    const uint16_t target = packet.sequence;
    ZLog(kTag, this, kZLogDebug, "got shiftSeqNum %d", static_cast<int32_t>(target));
    if (!ZUDPIsBefore(target, state.expected())) {
        const uint64_t targetIndex = state.expectedIndex + static_cast<uint16_t>(target - state.expected());
        while (!state.entries.empty() && state.entries.begin()->first <= targetIndex) {
            State::Entry& entry = state.entries.begin()->second;
            if (!entry.consumed)
                state.consume(entry);
            state.remove(state.entries.begin());
        }
        state.expectedIndex = targetIndex + 1;
        state.removeConsumedHead();  // messages already taken right behind the target
        state.recountRunEnd();
    }
    readable = state.hasReadable();
    state.lastTransmissionId = packet.transmissionId;
    state.fillAck(ack);
}

ZResult ZUDPRecvQueue::readData(uint32_t& channel, void* buffer, uint64_t length, uint64_t& count, bool& windowUpdate,
                                ZUDPPacket& ack) {
    channel = 0;
    count = 0;
    windowUpdate = false;
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    State& state = *m_state;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    bool hasChannel = false;
    bool hasFreed = false;
    uint64_t next = state.expectedIndex;
    for (auto it = state.entries.begin(); it != state.entries.end() && it->first == next && count < length;
         ++it, ++next) {
        State::Entry& entry = it->second;
        if (entry.consumed || isMessageType(entry.type))
            continue;
        if (!hasChannel) {
            channel = entry.channel;
            hasChannel = true;
        } else if (entry.channel != channel) {
            break;
        }
        const uint64_t room = length - count;
        const uint32_t remaining = entry.remaining();
        if (remaining <= room) {
            std::memcpy(out + count, entry.payload.data() + entry.readOffset, remaining);
            count += remaining;
            state.consume(entry);
            hasFreed = true;
        } else {
            // The rest stays for the next read; its bytes are no longer queued.
            std::memcpy(out + count, entry.payload.data() + entry.readOffset, room);
            count += room;
            entry.readOffset += static_cast<uint32_t>(room);
            state.bytesQueued -= room;
            break;
        }
    }
    if (hasFreed) {
        state.removeConsumedHead();
        state.fillAck(ack);
        windowUpdate = true;
    }
    return kZOK;
}

ZResult ZUDPRecvQueue::readMessage(uint32_t& channel, uint32_t& flags, ZRef<ZData>& data) {
    channel = 0;
    flags = 0;
    Lock lock(m_lock);
    State& state = *m_state;
    State::List::const_iterator last;
    State::List::const_iterator first = state.firstCompleteMessage(last);
    if (first == state.entries.end())
        return kZErrEmpty;
    if (!state.messageBuffer)
        return kZErrFail;
    ZMutableData& message = *state.messageBuffer;
    (void)message.setLength(0);  // shrinking cannot fail
    channel = first->second.channel;
    const uint64_t end = last->first + 1;
    for (auto it = state.entries.find(first->first); it != state.entries.end() && it->first < end; ++it) {
        State::Entry& entry = it->second;
        if (message.appendBytes(entry.payload.data() + entry.readOffset, entry.remaining()).failed())
            return kZErrFail;  // memory short: the message stays for a later read
    }
    for (auto it = state.entries.find(first->first); it != state.entries.end() && it->first < end; ++it)
        state.consume(it->second);
    state.removeConsumedHead();
    data = ZRef<ZData>(state.messageBuffer.get());
    return kZOK;
}

void ZUDPRecvQueue::fillAck(ZUDPPacket& ack) {
    Lock lock(m_lock);
    m_state->fillAck(ack);
}

bool ZUDPRecvQueue::hasReadable() {
    Lock lock(m_lock);
    return m_state->hasReadable();
}

uint32_t ZUDPRecvQueue::freeSpace() {
    Lock lock(m_lock);
    return m_state->freeSpace();
}

void ZUDPRecvQueue::setKey(ZData* keyOrNull) {
    Lock lock(m_lock);
    State& state = *m_state;
    state.key = nullptr;
    state.cryptor = nullptr;
    if (!keyOrNull)
        return;
    if (keyOrNull->length() < kKeyBytes || !keyOrNull->bytes()) {
        ZLog(kTag, this, kZLogWarn, "key of %d bytes too short, decryption off", static_cast<int32_t>(keyOrNull->length()));
        return;
    }
    state.cryptor = ZAESCryptorCBC::cryptorWithKey(keyOrNull->bytes(), kKeyBytes * 8, kZUDPInitVector);
    if (!state.cryptor) {
        ZLog(kTag, this, kZLogWarn, "no cryptor for the key, decryption off");
        return;
    }
    state.key = ZRef<ZData>(keyOrNull);
}

uint16_t ZUDPRecvQueue::expectedSequence() {
    Lock lock(m_lock);
    return m_state->expected();
}

uint64_t ZUDPRecvQueue::bytesQueued() {
    Lock lock(m_lock);
    return m_state->bytesQueued;
}

size_t ZUDPRecvQueue::packetCount() {
    Lock lock(m_lock);
    return m_state->entries.size();
}
