#include "ArborModules/ZUDP/ZUDPRecvQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "Support/ZDebugCapture.h"

namespace {

using Ranges = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr uint32_t kCapacity = 1048576;

ZUDPPacket makePacket(uint8_t type, uint16_t sequence, uint16_t channel, const std::string& bytes,
                      uint16_t transmissionId = 0) {
    ZUDPPacket packet;
    packet.type = type;
    packet.sequence = sequence;
    packet.channel = channel;
    packet.transmissionId = transmissionId;
    packet.payloadLength = static_cast<uint32_t>(bytes.size());
    std::memcpy(packet.payload, bytes.data(), bytes.size());
    return packet;
}

ZUDPPacket data(uint16_t sequence, const std::string& bytes, uint16_t channel = 0, uint16_t transmissionId = 0) {
    return makePacket(kZUDPData, sequence, channel, bytes, transmissionId);
}

Ranges rangesOf(const ZUDPPacket& ack) {
    Ranges ranges;
    for (uint32_t i = 0; i + 1 < ack.rangeValueCount(); i += 2)
        ranges.emplace_back(ack.rangeValue(i), ack.rangeValue(i + 1));
    return ranges;
}

class ZUDPRecvQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_queue = ZUDPRecvQueue::create();
        ASSERT_TRUE(m_queue);
        ASSERT_EQ(m_queue->init(kZUDPDatagramSize, kCapacity).code(), kZOK);
    }

    // Adds the packet; answers readable, with the acknowledgement in m_ack.
    bool add(const ZUDPPacket& packet) {
        bool readable = false;
        bool empty = true;
        m_ack.reset();
        m_queue->addPacket(packet, readable, m_ack, empty);
        EXPECT_EQ(m_ack.type, kZUDPAck);
        return readable;
    }

    // Reads with a buffer of size bytes: "<channel>:<bytes>".
    std::string read(uint64_t size = 4096) {
        std::string buffer(size, '\0');
        uint32_t channel = 99;
        uint64_t count = 0;
        m_windowUpdate = false;
        EXPECT_EQ(m_queue->readData(channel, buffer.data(), size, count, m_windowUpdate, m_ack).code(), kZOK);
        return std::to_string(channel) + ":" + buffer.substr(0, count);
    }

    // Every complete message in the order read: "<channel>:<bytes>".
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (;;) {
            uint32_t channel = 0;
            uint32_t flags = 99;
            ZRef<ZData> message;
            ZResult result = m_queue->readMessage(channel, flags, message);
            if (result.code() == kZErrEmpty)
                return out;
            EXPECT_EQ(result.code(), kZOK);
            EXPECT_EQ(flags, 0u);
            if (!message)
                return out;
            out.push_back(std::to_string(channel) + ":" +
                          std::string(static_cast<const char*>(message->bytes()), message->length()));
        }
    }

    ZRef<ZUDPRecvQueue> m_queue;
    ZUDPPacket m_ack;
    bool m_windowUpdate = false;
};

// MARK: Acknowledgements

TEST_F(ZUDPRecvQueueTest, AcknowledgementDescribesWhatArrived) {
    struct Case {
        const char* name;
        std::vector<uint16_t> sequences;
        uint32_t cumulative;
        Ranges ranges;
        size_t stored;
    };
    const Case cases[] = {
        {"in order", {1, 2, 3}, 3, {}, 3},
        {"reverse order", {3, 2, 1}, 3, {}, 3},
        {"head missing", {2}, 0, {{2, 2}}, 1},
        {"gaps", {1, 2, 3, 5, 7, 8}, 3, {{5, 5}, {7, 8}}, 6},
        {"duplicates", {1, 3, 3, 1}, 1, {{3, 3}}, 2},
        {"far ahead", {40000}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (uint16_t sequence : c.sequences)
            add(data(sequence, "x", 0, static_cast<uint16_t>(sequence + 100)));
        EXPECT_EQ(m_ack.cumulativeSequence, c.cumulative);
        EXPECT_EQ(rangesOf(m_ack), c.ranges);
        EXPECT_EQ(m_ack.echoedTransmissionId, c.sequences.back() + 100u);
        EXPECT_EQ(m_queue->packetCount(), c.stored);
        EXPECT_EQ(m_ack.freeSpace, kCapacity - c.stored);
    }
}

// Arrivals in any order, reads and shifts, against a plain model: the set
// of stored sequences, whose run from the expected one gives the cumulative
// sequence and whose runs beyond it give the ranges.
TEST_F(ZUDPRecvQueueTest, AcknowledgementsFollowAnyOrderOfArrivalsReadsAndShifts) {
    std::mt19937 random(20261214);
    std::set<uint32_t> stored;
    uint32_t expected = 1;
    auto runEnd = [&] {
        uint32_t next = expected;
        while (stored.count(next))
            ++next;
        return next;
    };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t choice = random() % 20;
        if (choice == 0) {
            EXPECT_EQ(read(), "0:" + std::string(runEnd() - expected, 'x'));
            for (uint32_t end = runEnd(); expected < end; ++expected)
                stored.erase(expected);
            EXPECT_EQ(m_queue->expectedSequence(), expected);
            if (!m_windowUpdate)
                continue;
        } else if (choice == 1) {
            const uint32_t target = expected - 1 + random() % 12;
            bool readable = false;
            m_ack.reset();
            m_queue->shift(makePacket(kZUDPShiftSequence, static_cast<uint16_t>(target), 0, ""), readable, m_ack);
            stored.erase(stored.begin(), stored.upper_bound(target));
            expected = std::max(expected, target + 1);
            EXPECT_EQ(m_queue->expectedSequence(), expected);
        } else {
            const uint32_t sequence = expected + random() % 24;
            add(data(static_cast<uint16_t>(sequence), "x"));
            stored.insert(sequence);
        }
        const uint32_t end = runEnd();
        Ranges ranges;
        auto it = stored.upper_bound(end);  // end itself is missing
        while (it != stored.end()) {
            const uint32_t first = *it;
            uint32_t last = first;
            for (++it; it != stored.end() && *it == last + 1; ++it)
                ++last;
            ranges.emplace_back(static_cast<uint16_t>(first), static_cast<uint16_t>(last));
        }
        ASSERT_EQ(m_ack.cumulativeSequence, static_cast<uint16_t>(end - 1));
        ASSERT_EQ(rangesOf(m_ack), ranges);
        // Asked for afresh, the acknowledgement is the same.
        ZUDPPacket now;
        m_queue->fillAck(now);
        ASSERT_EQ(now.type, kZUDPAck);
        ASSERT_EQ(now.cumulativeSequence, m_ack.cumulativeSequence);
        ASSERT_EQ(rangesOf(now), ranges);
        ASSERT_EQ(now.freeSpace, kCapacity - stored.size());
    }
}

TEST_F(ZUDPRecvQueueTest, GapsAfterReadingTheHead) {
    for (uint16_t sequence : {1, 2, 3})
        add(data(sequence, "abc"));
    EXPECT_EQ(read(), "0:abcabcabc");
    EXPECT_EQ(m_queue->expectedSequence(), 4);
    for (uint16_t sequence : {5, 7, 8})
        add(data(sequence, "12345"));
    EXPECT_EQ(m_ack.cumulativeSequence, 3u);
    EXPECT_EQ(rangesOf(m_ack), (Ranges{{5, 5}, {7, 8}}));
    EXPECT_EQ(m_ack.freeSpace, kCapacity - 15);
    EXPECT_FALSE(m_queue->hasReadable());
    EXPECT_TRUE(add(data(4, "four")));
    EXPECT_EQ(m_ack.cumulativeSequence, 5u);
    EXPECT_EQ(rangesOf(m_ack), (Ranges{{7, 8}}));
}

TEST_F(ZUDPRecvQueueTest, DuplicatesAndOldPacketsAreAcknowledgedNotStored) {
    add(data(5, "hello", 0, 1));
    add(data(5, "hello", 0, 2));
    EXPECT_EQ(m_queue->packetCount(), 1u);
    EXPECT_EQ(m_queue->bytesQueued(), 5u);
    EXPECT_EQ(m_ack.echoedTransmissionId, 2u);
    EXPECT_EQ(rangesOf(m_ack), (Ranges{{5, 5}}));

    add(data(1, "a"));
    EXPECT_EQ(read(), "0:a");
    add(data(1, "a", 0, 7));  // a retransmission of what was read
    EXPECT_EQ(m_queue->packetCount(), 1u);
    EXPECT_EQ(m_ack.cumulativeSequence, 1u);
    EXPECT_EQ(m_ack.echoedTransmissionId, 7u);
    EXPECT_EQ(read(), "0:");
}

TEST_F(ZUDPRecvQueueTest, EmptyPacketsOnlyAskForAnImmediateAck) {
    bool readable = true;
    bool empty = false;
    m_queue->addPacket(makePacket(kZUDPData, 0, 0, "", 9), readable, m_ack, empty);
    EXPECT_TRUE(empty);
    EXPECT_FALSE(readable);
    EXPECT_EQ(m_queue->packetCount(), 0u);
    EXPECT_EQ(m_ack.echoedTransmissionId, 9u);
    m_queue->addPacket(data(1, "x"), readable, m_ack, empty);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(readable);
}

TEST_F(ZUDPRecvQueueTest, RangeListHoldsAtMost338Pairs) {
    for (uint16_t sequence = 2; sequence <= 1000; sequence += 2)
        add(data(sequence, "x"));
    Ranges ranges = rangesOf(m_ack);
    EXPECT_EQ(m_ack.rangeValueCount(), 676u);
    ASSERT_EQ(ranges.size(), 338u);
    EXPECT_EQ(ranges.front(), std::make_pair(uint16_t{2}, uint16_t{2}));
    EXPECT_EQ(ranges.back(), std::make_pair(uint16_t{676}, uint16_t{676}));
}

// MARK: Reading stream data

TEST_F(ZUDPRecvQueueTest, PartialReadKeepsTheRestWithoutAnAck) {
    std::string payload;
    for (int i = 0; i < 1366; ++i)
        payload.push_back(static_cast<char>('a' + i % 26));
    EXPECT_TRUE(add(data(1, payload, 4)));

    m_ack.reset();
    EXPECT_EQ(read(100), "4:" + payload.substr(0, 100));
    EXPECT_FALSE(m_windowUpdate);
    EXPECT_NE(m_ack.type, kZUDPAck);
    EXPECT_TRUE(m_queue->hasReadable());

    EXPECT_EQ(read(2000), "4:" + payload.substr(100));
    EXPECT_TRUE(m_windowUpdate);
    EXPECT_EQ(m_ack.type, kZUDPAck);
    EXPECT_EQ(m_ack.cumulativeSequence, 1u);
    // Every byte read is free again, the partly read one included.
    EXPECT_EQ(m_ack.freeSpace, kCapacity);
    EXPECT_EQ(m_queue->bytesQueued(), 0u);
    EXPECT_EQ(m_queue->packetCount(), 0u);
    EXPECT_EQ(m_queue->expectedSequence(), 2);
}

TEST_F(ZUDPRecvQueueTest, OneReadTakesOneChannel) {
    add(data(1, "aa", 1));
    add(data(2, "bb", 1));
    add(data(3, "cc", 2));
    add(data(4, "dd", 1));
    add(data(6, "ff", 1));  // beyond the gap at 5
    EXPECT_EQ(read(), "1:aabb");
    EXPECT_EQ(read(), "2:cc");
    EXPECT_EQ(read(), "1:dd");
    EXPECT_FALSE(m_queue->hasReadable());
    EXPECT_EQ(read(), "0:");
    EXPECT_FALSE(m_windowUpdate);
    EXPECT_TRUE(add(data(5, "ee", 1)));
    EXPECT_EQ(read(), "1:eeff");
    EXPECT_EQ(m_queue->packetCount(), 0u);
}

TEST_F(ZUDPRecvQueueTest, NullBufferIsRefused) {
    uint32_t channel = 0;
    uint64_t count = 0;
    bool update = false;
    EXPECT_EQ(m_queue->readData(channel, nullptr, 10, count, update, m_ack).code(), kZErrInvalidArguments);
}

TEST_F(ZUDPRecvQueueTest, SequencesWrapAround) {
    bool readable = false;
    // Half the sequence space at most per shift: farther would be "before".
    for (uint16_t target : {30000, 60000, 65533})
        m_queue->shift(makePacket(kZUDPShiftSequence, target, 0, ""), readable, m_ack);
    ASSERT_EQ(m_queue->expectedSequence(), 65534);
    add(data(65535, "B"));
    add(data(0, "C"));
    add(data(2, "E"));
    EXPECT_EQ(m_ack.cumulativeSequence, 65533u);
    EXPECT_EQ(rangesOf(m_ack), (Ranges{{65535, 0}, {2, 2}}));
    add(data(1, "D"));
    add(data(65534, "A"));
    EXPECT_EQ(m_ack.cumulativeSequence, 2u);
    EXPECT_EQ(read(), "0:ABCDE");
    EXPECT_EQ(m_queue->expectedSequence(), 3);
    add(data(65535, "old"));
    EXPECT_EQ(m_queue->packetCount(), 0u);
}

// MARK: Messages

TEST_F(ZUDPRecvQueueTest, MessagesAreTakenWholeFromConsecutiveFragmentsOfOneChannel) {
    struct Case {
        const char* name;
        std::vector<ZUDPPacket> packets;
        std::vector<std::string> messages;
        std::string dataAfter;  // what a data read gets afterwards
    };
    const Case cases[] = {
        {"whole", {makePacket(kZUDPMessageWhole, 1, 7, "hi")}, {"7:hi"}, "0:"},
        {"fragments",
         {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageMiddle, 2, 3, "cd"),
          makePacket(kZUDPMessageLast, 3, 3, "ef")},
         {"3:abcdef"},
         "0:"},
        {"fragments out of order",
         {makePacket(kZUDPMessageLast, 3, 3, "ef"), makePacket(kZUDPMessageFirst, 1, 3, "ab"),
          makePacket(kZUDPMessageMiddle, 2, 3, "cd")},
         {"3:abcdef"},
         "0:"},
        {"first and last only", {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageLast, 2, 3, "ef")},
         {"3:abef"},
         "0:"},
        {"middle missing", {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageLast, 3, 3, "ef")}, {},
         "0:"},
        {"last missing", {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageMiddle, 2, 3, "cd")}, {},
         "0:"},
        {"fragment of another channel in between",
         {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageMiddle, 2, 4, "XX"),
          makePacket(kZUDPMessageLast, 3, 3, "ef")},
         {},
         "0:"},
        {"whole message of another channel in between",
         {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageWhole, 2, 4, "x"),
          makePacket(kZUDPMessageLast, 3, 3, "ef")},
         {"4:x"},
         "0:"},
        {"stream data in between",
         {makePacket(kZUDPMessageFirst, 1, 3, "ab"), data(2, "data", 3), makePacket(kZUDPMessageLast, 3, 3, "ef")},
         {},
         "3:data"},
        {"second first fragment", {makePacket(kZUDPMessageFirst, 1, 3, "ab"), makePacket(kZUDPMessageFirst, 2, 3, "cd"),
                                   makePacket(kZUDPMessageLast, 3, 3, "ef")},
         {"3:cdef"},
         "0:"},
        {"list order", {makePacket(kZUDPMessageWhole, 2, 1, "second"), makePacket(kZUDPMessageWhole, 1, 2, "first")},
         {"2:first", "1:second"},
         "0:"},
        {"beyond a gap", {makePacket(kZUDPMessageWhole, 5, 1, "later")}, {"1:later"}, "0:"},
        {"mixed with data", {makePacket(kZUDPMessageWhole, 1, 1, "m"), data(2, "d", 1)}, {"1:m"}, "1:d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const ZUDPPacket& packet : c.packets)
            add(packet);
        EXPECT_EQ(m_queue->hasReadable(), !c.messages.empty() || c.dataAfter != "0:");
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(read(), c.dataAfter);
    }
}

TEST_F(ZUDPRecvQueueTest, ReadMessagesFreeTheHead) {
    EXPECT_TRUE(add(makePacket(kZUDPMessageWhole, 1, 1, "one")));
    EXPECT_TRUE(add(data(2, "two", 1)));
    EXPECT_EQ(read(), "1:two");
    // The unread message at the head holds the expected sequence back.
    EXPECT_EQ(m_queue->expectedSequence(), 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"1:one"});
    EXPECT_EQ(m_queue->expectedSequence(), 3);
    EXPECT_EQ(m_queue->packetCount(), 0u);
    EXPECT_EQ(m_queue->freeSpace(), kCapacity);
}

// MARK: Shifting the sequence

TEST_F(ZUDPRecvQueueTest, ShiftSkipsUpToItsSequence) {
    struct Case {
        const char* name;
        uint16_t target;
        uint16_t expected;
        uint64_t bytesQueued;
        uint32_t cumulative;
        bool readable;
    };
    // Before each shift: 1 and 2 were read; 4 ("four"), 5 ("five!") and 7
    // ("seven!!") are waiting, 3 and 6 are missing.
    const Case cases[] = {
        {"before the expected sequence", 1, 3, 16, 2, false},
        {"the one before the expected", 2, 3, 16, 2, false},
        {"the missing packet", 3, 4, 16, 5, true},
        {"into waiting packets", 4, 5, 12, 5, true},
        {"to the second gap", 6, 7, 7, 7, true},
        {"beyond everything", 100, 101, 0, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add(data(1, "a"));
        add(data(2, "b"));
        EXPECT_EQ(read(), "0:ab");
        add(data(4, "four"));
        add(data(5, "five!"));
        add(data(7, "seven!!"));
        bool readable = !c.readable;
        m_ack.reset();
        m_queue->shift(makePacket(kZUDPShiftSequence, c.target, 0, "", 42), readable, m_ack);
        EXPECT_EQ(readable, c.readable);
        EXPECT_EQ(m_queue->expectedSequence(), c.expected);
        EXPECT_EQ(m_queue->bytesQueued(), c.bytesQueued);
        EXPECT_EQ(m_ack.type, kZUDPAck);
        EXPECT_EQ(m_ack.cumulativeSequence, c.cumulative);
        EXPECT_EQ(m_ack.echoedTransmissionId, 42u);
        EXPECT_EQ(m_ack.freeSpace, kCapacity - c.bytesQueued);
    }
}

TEST_F(ZUDPRecvQueueTest, ShiftDropsAnIncompleteMessage) {
    add(makePacket(kZUDPMessageFirst, 1, 3, "ab"));
    add(makePacket(kZUDPMessageMiddle, 2, 3, "cd"));
    add(data(4, "next"));
    EXPECT_FALSE(m_queue->hasReadable());
    bool readable = false;
    m_queue->shift(makePacket(kZUDPShiftSequence, 3, 0, ""), readable, m_ack);
    EXPECT_TRUE(readable);
    EXPECT_EQ(read(), "0:next");
    EXPECT_EQ(m_queue->packetCount(), 0u);
    EXPECT_EQ(m_queue->bytesQueued(), 0u);
}

// MARK: Decryption

TEST_F(ZUDPRecvQueueTest, DecryptsWhileAKeyIsSet) {
    const uint8_t keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZRef<ZData> key = ZData::dataWithBytes(keyBytes, sizeof keyBytes);
    ZRef<ZAESCryptorCBC> cryptor = ZAESCryptorCBC::cryptorWithKey(keyBytes, 128, kZUDPInitVector);
    ASSERT_TRUE(cryptor);
    auto encrypted = [&](const ZUDPPacket& plain) {
        uint8_t datagram[kZUDPReadBufferSize];
        uint32_t length = 0;
        EXPECT_EQ(ZUDPPacket::writeEncrypted(plain, datagram, sizeof datagram, length, cryptor.get()).code(), kZOK);
        ZUDPPacket parsed;
        EXPECT_EQ(ZUDPPacket::parse(parsed, datagram, length, kZUDPPayloadCapacity).code(), kZOK);
        return parsed;
    };
    m_queue->setKey(key.get());

    const std::string secret = "stream bytes that travel encrypted";
    ZUDPPacket first = encrypted(data(1, secret, 2));
    ASSERT_NE(first.payloadLength, secret.size());
    EXPECT_TRUE(add(first));
    EXPECT_EQ(first.payloadLength % 16, 0u);  // the caller's packet stays as it was
    EXPECT_TRUE(add(encrypted(makePacket(kZUDPMessageWhole, 2, 5, "message"))));
    EXPECT_EQ(read(), "2:" + secret);
    EXPECT_EQ(messages(), std::vector<std::string>{"5:message"});

    // A block that does not decrypt is acknowledged but not stored.
    ZDebugCapture capture;
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZUDPPacket broken = encrypted(data(3, "abc", 0, 77));
    broken.payloadLength -= 1;  // no longer whole blocks
    EXPECT_FALSE(add(broken));
    // A block whose length field claims more than the block holds.
    uint8_t block[16] = {0xff, 0xff};
    ASSERT_EQ(cryptor->setIV(kZUDPInitVector).code(), kZOK);
    ASSERT_EQ(cryptor->encrypt(block, sizeof block, nullptr).code(), kZOK);
    ZUDPPacket garbage = data(3, std::string(reinterpret_cast<const char*>(block), sizeof block), 0, 78);
    EXPECT_FALSE(add(garbage));
    ZDebugSetLevel(level);
    EXPECT_EQ(capture.count("packet 3 failed to decrypt"), 2u);
    EXPECT_EQ(m_queue->packetCount(), 0u);
    EXPECT_EQ(m_ack.type, kZUDPAck);
    EXPECT_EQ(m_ack.echoedTransmissionId, 78u);
    EXPECT_EQ(m_ack.cumulativeSequence, 2u);

    // Without the key payloads are taken as they come.
    m_queue->setKey(nullptr);
    EXPECT_TRUE(add(data(3, "plain")));
    EXPECT_EQ(read(), "0:plain");
}

TEST_F(ZUDPRecvQueueTest, ShortKeyLeavesDecryptionOff) {
    const uint8_t keyBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZRef<ZData> key = ZData::dataWithBytes(keyBytes, sizeof keyBytes);
    m_queue->setKey(key.get());
    EXPECT_TRUE(add(data(1, "plain")));
    EXPECT_EQ(read(), "0:plain");
}

// MARK: Capacity

TEST_F(ZUDPRecvQueueTest, PacketsBeyondTheCapacityAreDroppedButAcknowledged) {
    ASSERT_EQ(m_queue->init(kZUDPDatagramSize, 3000).code(), kZOK);
    const std::string full(1366, 'p');
    add(data(2, full));
    add(data(3, full));
    EXPECT_EQ(m_ack.freeSpace, 3000u - 2732u);
    add(data(4, full, 0, 44));
    EXPECT_EQ(m_ack.echoedTransmissionId, 44u);
    EXPECT_EQ(rangesOf(m_ack), (Ranges{{2, 3}}));  // 4 is not claimed: the peer sends it again
    EXPECT_EQ(m_queue->packetCount(), 2u);

    // The packet at the head still gets in, or nothing could ever be read.
    EXPECT_TRUE(add(data(1, full)));
    EXPECT_EQ(m_ack.cumulativeSequence, 3u);
    EXPECT_EQ(m_ack.freeSpace, 0u);
    // Now that the reader has something, nothing more gets in.
    add(data(4, full));
    EXPECT_EQ(m_queue->packetCount(), 3u);

    EXPECT_EQ(read(1366), "0:" + full);
    EXPECT_EQ(m_ack.freeSpace, 3000u - 2732u);
    EXPECT_EQ(read(4096), "0:" + full + full);
    EXPECT_EQ(m_queue->freeSpace(), 3000u);
    EXPECT_TRUE(add(data(4, full)));
    EXPECT_EQ(m_ack.cumulativeSequence, 4u);
}

TEST_F(ZUDPRecvQueueTest, TinyPacketsAreBoundedInNumber) {
    for (uint32_t sequence = 2; sequence < 2 + 8200; ++sequence)
        add(data(static_cast<uint16_t>(sequence), "x"));
    const size_t stored = m_queue->packetCount();
    EXPECT_LT(stored, 8200u);
    EXPECT_GE(stored, 4096u);
    EXPECT_TRUE(add(data(1, "h")));
    std::string all = read(20000);
    EXPECT_EQ(all.size(), 2 + 1 + stored);
}

}  // namespace
