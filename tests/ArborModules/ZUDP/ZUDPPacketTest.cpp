// ZUDPPacket: the wire format against an independent builder and parser
// (tests/ArborModules/ZUDP/zudp_packets.py, written from the wire layouts alone),
// the cipher against Python's cryptography module and the openssl command,
// and the parser's size rules, circular comparison and encryption edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "Support/ZPeerCommand.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, std::string>;

const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kIVHex[] = "5ad17be2c94f3068e1a7d25bc3f9846e";

std::string sourceDir() {
    if (const char* dir = getenv("TELVANE_SOURCE_DIR"))
        return dir;
    std::string file = __FILE__;
    for (int i = 0; i < 4; ++i)
        file = file.substr(0, file.find_last_of('/'));
    return file;
}

std::string peerScript() { return sourceDir() + "/tests/ArborModules/ZUDP/zudp_packets.py"; }

std::string toHex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Fields splitFields(const std::string& line) {
    Fields fields;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        std::string item = line.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            fields[item.substr(0, eq)] = item.substr(eq + 1);
        start = end + 1;
    }
    return fields;
}

uint32_t number(const Fields& f, const char* key) {
    auto it = f.find(key);
    return it == f.end() ? 0 : static_cast<uint32_t>(std::stoul(it->second));
}

std::string text(const Fields& f, const char* key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

ZRef<ZAESCryptorCBC> testCryptor() { return ZAESCryptorCBC::cryptorWithKey(kKey, 128, kZUDPInitVector); }

// Makes ZRandom32 answer a fixed value, so the random byte is known.
uint8_t g_fixedRandomByte = 0xAB;
bool fixedRandomSource(void* buffer, uint32_t length) {
    std::memset(buffer, g_fixedRandomByte, length);
    return true;
}
class FixedRandom {
public:
    explicit FixedRandom(uint8_t byte) {
        g_fixedRandomByte = byte;
        ZSetSecureRandomSourceForTesting(&fixedRandomSource);
    }
    ~FixedRandom() { ZSetSecureRandomSourceForTesting(nullptr); }
};

// The shared logger's memory lines while alive.
class LogCapture {
public:
    LogCapture() {
        ZLogger::cleanup();
        m_logger = ZLogger::shared();
        m_logger->setDebugOutput(nullptr);
    }
    ~LogCapture() {
        m_logger = nullptr;
        ZLogger::cleanup();
    }
    std::string text() {
        std::string all;
        ZRef<ZArray> lines = m_logger->memoryLog();
        for (uint64_t i = 0; lines && i < lines->count(); ++i) {
            all += ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String();
            all += "\n";
        }
        return all;
    }

private:
    ZRef<ZLogger> m_logger;
};

int32_t parseBytes(ZUDPPacket& packet, const Bytes& datagram, uint32_t capacity = kZUDPPayloadCapacity) {
    return ZUDPPacket::parse(packet, datagram.data(), static_cast<uint32_t>(datagram.size()), capacity).code();
}

Bytes writePlain(const ZUDPPacket& packet) {
    uint8_t buffer[kZUDPReadBufferSize];
    uint32_t length = 0;
    ZResult result = ZUDPPacket::writePlain(packet, buffer, sizeof buffer, length);
    EXPECT_EQ(result.code(), kZOK);
    return Bytes(buffer, buffer + length);
}

Bytes writeEncrypted(const ZUDPPacket& packet, ZAESCryptorCBC* cryptor) {
    uint8_t buffer[kZUDPReadBufferSize];
    uint32_t length = 0;
    ZResult result = ZUDPPacket::writeEncrypted(packet, buffer, sizeof buffer, length, cryptor);
    EXPECT_EQ(result.code(), kZOK);
    return Bytes(buffer, buffer + length);
}

// The record for the fields of one peer line.
void fill(ZUDPPacket& packet, const Fields& f) {
    packet.reset();
    packet.type = static_cast<uint8_t>(number(f, "type"));
    packet.sequence = static_cast<uint16_t>(number(f, "seq"));
    packet.transmissionId = static_cast<uint16_t>(number(f, "tid"));
    packet.channel = static_cast<uint16_t>(number(f, "channel"));
    packet.cumulativeSequence = number(f, "cum");
    packet.echoedTransmissionId = number(f, "echo");
    packet.arrivalMilliseconds = number(f, "arrival");
    packet.ackMilliseconds = number(f, "ackms");
    packet.freeSpace = number(f, "free");
    if (f.count("magic")) {
        Bytes magic = fromHex(text(f, "magic"));
        std::memcpy(packet.magic, magic.data(), 8);
    }
    packet.reserved = static_cast<uint8_t>(number(f, "reserved"));
    packet.receiveSpace = number(f, "space");
    Bytes payload = fromHex(text(f, "payload"));
    packet.payloadLength = static_cast<uint32_t>(payload.size());
    if (!payload.empty())
        std::memcpy(packet.payload, payload.data(), payload.size());
}

// The parsed record against the fields of one peer line.
void expectFields(const ZUDPPacket& packet, const Fields& f) {
    uint32_t type = number(f, "type");
    EXPECT_EQ(packet.type, type);
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 5:
            EXPECT_EQ(toHex(packet.magic, 8), text(f, "magic"));
            EXPECT_EQ(packet.transmissionId, number(f, "tid"));
            EXPECT_EQ(packet.reserved, number(f, "reserved"));
            if (type <= 1) {
                EXPECT_EQ(packet.receiveSpace, number(f, "space"));
            }
            break;
        case 4:
            EXPECT_EQ(packet.cumulativeSequence, number(f, "cum"));
            EXPECT_EQ(packet.echoedTransmissionId, number(f, "echo"));
            EXPECT_EQ(packet.arrivalMilliseconds, number(f, "arrival"));
            EXPECT_EQ(packet.ackMilliseconds, number(f, "ackms"));
            EXPECT_EQ(packet.freeSpace, number(f, "free"));
            EXPECT_EQ(toHex(packet.payload, packet.payloadLength), text(f, "payload"));
            break;
        case 10:
            EXPECT_EQ(packet.sequence, number(f, "seq"));
            EXPECT_EQ(packet.transmissionId, number(f, "tid"));
            break;
        default:
            EXPECT_EQ(packet.sequence, number(f, "seq"));
            EXPECT_EQ(packet.transmissionId, number(f, "tid"));
            EXPECT_EQ(packet.channel, number(f, "channel"));
            EXPECT_EQ(toHex(packet.payload, packet.payloadLength), text(f, "payload"));
            break;
    }
}

std::vector<Fields> peerCases() {
    ZPeerOutput out = ZRunPeerCommand("/usr/bin/python3 '" + peerScript() + "' cases");
    EXPECT_TRUE(out.ok) << out.text;
    std::vector<Fields> cases;
    for (const std::string& line : out.lines())
        if (!line.empty())
            cases.push_back(splitFields(line));
    return cases;
}

// Python's parse of each datagram (decrypting with the test key when asked).
std::vector<Fields> peerParse(const std::vector<Bytes>& datagrams, bool decrypt) {
    std::string input;
    for (const Bytes& d : datagrams)
        input += toHex(d) + "\n";
    std::string path = ZWriteTemporaryFile(input);
    EXPECT_FALSE(path.empty());
    std::string command = "/usr/bin/python3 '" + peerScript() + "' parse" + (decrypt ? std::string(" ") + kKeyHex : "") +
                          " < '" + path + "'";
    ZPeerOutput out = ZRunPeerCommand(command);
    unlink(path.c_str());
    EXPECT_TRUE(out.ok) << out.text;
    std::vector<Fields> parsed;
    for (const std::string& line : out.lines())
        if (!line.empty())
            parsed.push_back(splitFields(line));
    return parsed;
}

bool haveCommand(const char* probe) { return ZRunPeerCommand(probe).ok; }

}  // namespace

// MARK: Against the independent builder

TEST(ZUDPPacketPeer, ParsesWhatPythonBuilds) {
    if (!haveCommand("/usr/bin/python3 -c pass"))
        GTEST_SKIP() << "/usr/bin/python3 unavailable";
    std::vector<Fields> cases = peerCases();
    ASSERT_GE(cases.size(), 30u);
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    ASSERT_TRUE(cryptor);
    for (const Fields& f : cases) {
        SCOPED_TRACE(text(f, "name"));
        Bytes datagram = fromHex(text(f, "hex"));
        ZUDPPacket packet;
        int32_t result = parseBytes(packet, datagram);
        if (text(f, "name") == "enc-data-1500") {
            // 1504 encrypted bytes: beyond the record's payload capacity.
            EXPECT_EQ(datagram.size(), 1510u);
            EXPECT_EQ(result, kZUDPErrPayloadTooLarge);
            continue;
        }
        ASSERT_EQ(result, kZOK);
        if (f.count("enc")) {
            EXPECT_EQ(packet.payloadLength % 16, 0u);
            ASSERT_EQ(ZUDPPacket::decryptPayload(packet, cryptor.get()).code(), kZOK);
        }
        expectFields(packet, f);
    }
}

TEST(ZUDPPacketPeer, WritesPythonsBytes) {
    if (!haveCommand("/usr/bin/python3 -c pass"))
        GTEST_SKIP() << "/usr/bin/python3 unavailable";
    std::vector<Fields> cases = peerCases();
    ASSERT_GE(cases.size(), 30u);
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    ASSERT_TRUE(cryptor);
    for (const Fields& f : cases) {
        SCOPED_TRACE(text(f, "name"));
        ZUDPPacket packet;
        fill(packet, f);
        if (f.count("enc")) {
            FixedRandom fixed(static_cast<uint8_t>(number(f, "rnd")));
            EXPECT_EQ(toHex(writeEncrypted(packet, cryptor.get())), text(f, "hex"));
            // Each packet stands alone: writing it again gives the same bytes.
            EXPECT_EQ(toHex(writeEncrypted(packet, cryptor.get())), text(f, "hex"));
        } else {
            EXPECT_EQ(toHex(writePlain(packet)), text(f, "hex"));
        }
    }
}

TEST(ZUDPPacketPeer, PythonParsesWhatWeWrite) {
    if (!haveCommand("/usr/bin/python3 -c pass"))
        GTEST_SKIP() << "/usr/bin/python3 unavailable";
    std::mt19937 rng(20240517);
    auto r16 = [&] { return static_cast<uint16_t>(rng()); };
    std::vector<ZUDPPacket> packets(120);
    for (size_t i = 0; i < packets.size(); ++i) {
        ZUDPPacket& p = packets[i];
        p.reset();
        p.type = static_cast<uint8_t>(i % 11);
        p.sequence = r16();
        p.transmissionId = r16();
        p.channel = p.type == kZUDPData ? static_cast<uint8_t>(rng()) : r16();
        p.cumulativeSequence = r16();
        p.echoedTransmissionId = r16();
        p.arrivalMilliseconds = rng();
        p.ackMilliseconds = rng();
        p.freeSpace = rng();
        p.reserved = static_cast<uint8_t>(rng());
        p.receiveSpace = rng();
        if (p.isSequenced() || p.type == kZUDPAck) {
            uint32_t limit = p.type == kZUDPData ? 1357 : p.type == kZUDPAck ? 1354 : 1360;
            p.payloadLength = rng() % (limit + 1);
            if (i % 7 == 0)
                p.payloadLength = i % 2 ? limit : 0;
            for (uint32_t k = 0; k < p.payloadLength; ++k)
                p.payload[k] = static_cast<uint8_t>(rng());
        }
    }
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        ZRef<ZAESCryptorCBC> cryptor = testCryptor();
        std::vector<Bytes> datagrams;
        for (const ZUDPPacket& p : packets) {
            datagrams.push_back(encrypted ? writeEncrypted(p, cryptor.get()) : writePlain(p));
            EXPECT_LE(datagrams.back().size(), encrypted ? 1383u : 1372u);
        }
        std::vector<Fields> parsed = peerParse(datagrams, encrypted);
        ASSERT_EQ(parsed.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const ZUDPPacket& p = packets[i];
            const Fields& f = parsed[i];
            ASSERT_FALSE(f.count("error")) << text(f, "error");
            // What the record says, in the peer's terms.
            ZUDPPacket check;
            check.copyFrom(p);
            if (p.type == kZUDPData)
                check.channel &= 0xff;
            expectFields(check, f);
            bool sealed = encrypted && (p.isMessage() || (p.type == kZUDPData && p.payloadLength > 0));
            if (sealed) {
                // length | random byte | payload | zero padding to 16.
                size_t pad = text(f, "pad").size() / 2;
                EXPECT_EQ((p.payloadLength + 3 + pad) % 16, 0u);
                EXPECT_LT(pad, 16u);
                EXPECT_EQ(text(f, "pad"), std::string(2 * pad, '0'));
                EXPECT_TRUE(f.count("rnd"));
                EXPECT_EQ(datagrams[i].size(), (p.isMessage() ? 7u : 6u) + p.payloadLength + 3 + pad);
            } else {
                EXPECT_FALSE(f.count("rnd"));
            }
        }
    }
}

// The cipher against the openssl command, in both directions.
TEST(ZUDPPacketPeer, OpenSSLDecryptsOurPayloadAndWeDecryptItsBlocks) {
    if (!haveCommand("openssl version >/dev/null 2>&1"))
        GTEST_SKIP() << "openssl unavailable";
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    for (uint32_t n : {0u, 1u, 13u, 14u, 29u, 1357u, 1360u}) {
        SCOPED_TRACE(n);
        ZUDPPacket packet;
        packet.type = n % 2 ? kZUDPMessageWhole : kZUDPMessageFirst;
        packet.sequence = 9;
        packet.channel = 300;
        packet.payloadLength = n;
        for (uint32_t k = 0; k < n; ++k)
            packet.payload[k] = static_cast<uint8_t>(k * 13 + 5);
        Bytes datagram;
        {
            FixedRandom fixed(0x5c);
            datagram = writeEncrypted(packet, cryptor.get());
        }
        ASSERT_GE(datagram.size(), 7u + 16u);
        Bytes block(datagram.begin() + 7, datagram.end());
        std::string in = ZWriteTemporaryFile(std::string(block.begin(), block.end()));
        ZPeerOutput out = ZRunPeerCommand(std::string("openssl enc -d -aes-128-cbc -nopad -K ") + kKeyHex + " -iv " +
                                          kIVHex + " -in '" + in + "' | od -An -v -tx1 | tr -d ' \\n'");
        unlink(in.c_str());
        ASSERT_TRUE(out.ok);
        Bytes expected = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x5c};
        expected.insert(expected.end(), packet.payload, packet.payload + n);
        while (expected.size() % 16)
            expected.push_back(0);
        EXPECT_EQ(out.text, toHex(expected));

        // openssl's encryption of the same block decrypts with ours.
        std::string plainPath = ZWriteTemporaryFile(std::string(expected.begin(), expected.end()));
        ZPeerOutput sealed = ZRunPeerCommand(std::string("openssl enc -aes-128-cbc -nopad -K ") + kKeyHex + " -iv " +
                                             kIVHex + " -in '" + plainPath + "' | od -An -v -tx1 | tr -d ' \\n'");
        unlink(plainPath.c_str());
        ASSERT_TRUE(sealed.ok);
        EXPECT_EQ(sealed.text, toHex(block));
        ZUDPPacket parsed;
        Bytes wire(datagram.begin(), datagram.begin() + 7);
        Bytes theirs = fromHex(sealed.text);
        wire.insert(wire.end(), theirs.begin(), theirs.end());
        ASSERT_EQ(parseBytes(parsed, wire), kZOK);
        ASSERT_EQ(ZUDPPacket::decryptPayload(parsed, cryptor.get()).code(), kZOK);
        EXPECT_EQ(toHex(parsed.payload, parsed.payloadLength), toHex(packet.payload, n));
    }
}

// MARK: The parser's rules

namespace {

Bytes control(uint8_t type, size_t total, const char* magic = "ZUDP102") {
    Bytes d(total, 0);
    d[0] = type;
    for (size_t i = 0; i < 8 && 1 + i < total && magic[i]; ++i)
        d[1 + i] = static_cast<uint8_t>(magic[i]);
    return d;
}

Bytes sized(uint8_t type, size_t total) {
    Bytes d(total, 0x11);
    if (total)
        d[0] = type;
    return d;
}

struct ParseCase {
    const char* name;
    Bytes datagram;
    int32_t expected;
    uint32_t payloadLength;  // when kZOK
};

}  // namespace

TEST(ZUDPPacketParse, SizeRulesAndResults) {
    const std::vector<ParseCase> cases = {
        {"empty", {}, kZErrFail, 0},
        {"one byte", {3}, kZErrFail, 0},
        {"two bytes", {3, 0}, kZErrFail, 0},
        {"two bytes of an ack", {4, 0}, kZErrFail, 0},
        // Control packets: exact sizes, magic checked on "ZUDP" only.
        {"connect 16", control(0, 16), kZOK, 0},
        {"accepted 16", control(1, 16), kZOK, 0},
        {"rejected 12", control(2, 12), kZOK, 0},
        {"disconnect 12", control(5, 12), kZOK, 0},
        {"connect other magic tail", control(0, 16, "ZUDPabc\x7f"), kZOK, 0},
        {"connect 17", control(0, 17), kZErrFail, 0},
        {"connect 15", control(0, 15), kZErrFail, 0},
        {"connect 12", control(0, 12), kZErrFail, 0},
        {"accepted 12", control(1, 12), kZErrFail, 0},
        {"rejected 16", control(2, 16), kZErrFail, 0},
        {"rejected 13", control(2, 13), kZErrFail, 0},
        {"disconnect 11", control(5, 11), kZErrFail, 0},
        {"disconnect 16", control(5, 16), kZErrFail, 0},
        {"control 8 bytes", control(2, 8), kZErrFail, 0},
        {"control 3 bytes", control(5, 3), kZErrFail, 0},
        {"connect bad magic", control(0, 16, "ZUDQ102"), kZErrFail, 0},
        {"disconnect lower-case magic", control(5, 12, "zudp102"), kZErrFail, 0},
        {"disconnect zero magic", sized(5, 12), kZErrFail, 0},
        // Data.
        {"data 5 bytes", sized(3, 5), kZUDPErrPayloadTooLarge, 0},
        {"data 3 bytes", sized(3, 3), kZUDPErrPayloadTooLarge, 0},
        {"keep-alive 6 bytes", sized(3, 6), kZOK, 0},
        {"data 7 bytes", sized(3, 7), kZOK, 1},
        {"data 1366 payload", sized(3, 6 + 1366), kZOK, 1366},
        {"data 1500 payload", sized(3, 6 + 1500), kZOK, 1500},
        {"data 1501 payload", sized(3, 6 + 1501), kZUDPErrPayloadTooLarge, 0},
        {"data 2048 bytes", sized(3, 2048), kZUDPErrPayloadTooLarge, 0},
        // Acknowledgements.
        {"ack 16 bytes", sized(4, 16), kZUDPErrPayloadTooLarge, 0},
        {"ack 17 bytes", sized(4, 17), kZOK, 0},
        {"ack odd range bytes", sized(4, 18), kZOK, 1},
        {"ack 3 range bytes", sized(4, 20), kZOK, 3},
        {"ack 677 values", sized(4, 17 + 1354), kZOK, 1354},
        {"ack 1500 range bytes", sized(4, 17 + 1500), kZOK, 1500},
        {"ack 1501 range bytes", sized(4, 17 + 1501), kZUDPErrPayloadTooLarge, 0},
        // Messages.
        {"message 6 bytes", sized(6, 6), kZUDPErrPayloadTooLarge, 0},
        {"message 7 bytes", sized(9, 7), kZOK, 0},
        {"message 1365 payload", sized(7, 7 + 1365), kZOK, 1365},
        {"message encrypted 1376", sized(8, 1383), kZOK, 1376},
        {"message 1500 payload", sized(9, 7 + 1500), kZOK, 1500},
        {"message 1501 payload", sized(6, 7 + 1501), kZUDPErrPayloadTooLarge, 0},
        // Shift sequence.
        {"shift 5", sized(10, 5), kZOK, 0},
        {"shift 4", sized(10, 4), kZErrFail, 0},
        {"shift 6", sized(10, 6), kZErrFail, 0},
        // Unknown types.
        {"type 11", sized(11, 16), kZErrFail, 0},
        {"type 255", sized(255, 3), kZErrFail, 0},
        {"type 128", sized(128, 1400), kZErrFail, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUDPPacket packet;
        EXPECT_EQ(parseBytes(packet, c.datagram), c.expected);
        if (c.expected == kZOK) {
            EXPECT_EQ(packet.payloadLength, c.payloadLength);
        }
    }
}

TEST(ZUDPPacketParse, SmallerCapacityLimitsEveryPayload) {
    ZUDPPacket packet;
    EXPECT_EQ(parseBytes(packet, sized(3, 6 + 100), 100), kZOK);
    EXPECT_EQ(parseBytes(packet, sized(3, 6 + 101), 100), kZUDPErrPayloadTooLarge);
    EXPECT_EQ(parseBytes(packet, sized(4, 17 + 101), 100), kZUDPErrPayloadTooLarge);
    EXPECT_EQ(parseBytes(packet, sized(9, 7 + 101), 100), kZUDPErrPayloadTooLarge);
    // A capacity above the record's storage is held to the storage.
    EXPECT_EQ(parseBytes(packet, sized(3, 6 + 1501), 4000), kZUDPErrPayloadTooLarge);
}

TEST(ZUDPPacketParse, FieldsOfEachLayout) {
    ZUDPPacket p;
    Bytes connect = {0, 'Z', 'U', 'D', 'P', '1', '0', '2', 0, 0x12, 0x34, 0x56, 0x00, 0x10, 0x00, 0x00};
    ASSERT_EQ(parseBytes(p, connect), kZOK);
    EXPECT_EQ(p.type, kZUDPConnectRequest);
    EXPECT_EQ(std::memcmp(p.magic, kZUDPMagic, 8), 0);
    EXPECT_EQ(p.transmissionId, 0x1234);
    EXPECT_EQ(p.reserved, 0x56);
    EXPECT_EQ(p.receiveSpace, 1048576u);

    Bytes data = {3, 0xff, 0xfe, 0x00, 0x01, 0xc8, 'h', 'i'};
    ASSERT_EQ(parseBytes(p, data), kZOK);
    EXPECT_EQ(p.sequence, 0xfffe);
    EXPECT_EQ(p.transmissionId, 1);
    EXPECT_EQ(p.channel, 200);
    EXPECT_TRUE(p.isSequenced());
    EXPECT_FALSE(p.isMessage());
    ASSERT_EQ(p.payloadLength, 2u);
    EXPECT_EQ(p.payload[0], 'h');

    Bytes message = {8, 0x00, 0x02, 0x00, 0x03, 0xbe, 0xef, 'x'};
    ASSERT_EQ(parseBytes(p, message), kZOK);
    EXPECT_EQ(p.channel, 0xbeef);
    EXPECT_TRUE(p.isMessage());
    EXPECT_TRUE(p.isSequenced());

    Bytes ack = {4, 0, 3, 0, 9, 0, 0, 0x03, 0xe8, 0, 0, 0x07, 0xd0, 0, 0x10, 0, 0, 0, 5, 0, 5, 0, 7, 0, 8};
    ASSERT_EQ(parseBytes(p, ack), kZOK);
    EXPECT_EQ(p.cumulativeSequence, 3u);
    EXPECT_EQ(p.echoedTransmissionId, 9u);
    EXPECT_EQ(p.arrivalMilliseconds, 1000u);
    EXPECT_DOUBLE_EQ(p.arrivalTime(), 1.0);
    EXPECT_EQ(p.ackMilliseconds, 2000u);
    EXPECT_DOUBLE_EQ(p.ackTime(), 2.0);
    EXPECT_EQ(p.freeSpace, 1048576u);
    ASSERT_EQ(p.rangeValueCount(), 4u);
    EXPECT_EQ(p.rangeValue(0), 5);
    EXPECT_EQ(p.rangeValue(1), 5);
    EXPECT_EQ(p.rangeValue(2), 7);
    EXPECT_EQ(p.rangeValue(3), 8);
    EXPECT_FALSE(p.isSequenced());

    Bytes shift = {10, 0xab, 0xcd, 0x00, 0x07};
    ASSERT_EQ(parseBytes(p, shift), kZOK);
    EXPECT_EQ(p.sequence, 0xabcd);
    EXPECT_EQ(p.transmissionId, 7);
}

// Anyone can send a datagram: the parser refuses an unknown type without a
// line of its own, and the receiver logs it under the datagram's source,
// where a flood of them is summarised.
TEST(ZUDPPacketParse, UnknownTypesAreRefusedWithoutALine) {
    LogCapture log;
    ZUDPPacket p;
    EXPECT_EQ(parseBytes(p, sized(42, 10)), kZErrFail);
    EXPECT_EQ(log.text().find("unknown packet type"), std::string::npos) << log.text();
}

// MARK: Writing

TEST(ZUDPPacketWrite, ExactSizesAndZeroFields) {
    ZUDPPacket p;
    p.type = kZUDPConnectRejected;
    p.receiveSpace = 1234;  // not carried by a reject
    p.payloadLength = 5;    // nor a payload
    Bytes d = writePlain(p);
    EXPECT_EQ(toHex(d), "025a55445031303200000000");

    p.reset();
    p.type = kZUDPConnectAccepted;
    p.receiveSpace = kZUDPReceiveCapacity;
    EXPECT_EQ(toHex(writePlain(p)), "015a5544503130320000000000100000");

    p.reset();
    p.type = kZUDPShiftSequence;
    p.sequence = 0x0102;
    p.transmissionId = 0x0304;
    p.payloadLength = 9;
    EXPECT_EQ(toHex(writePlain(p)), "0a01020304");

    p.reset();
    p.type = kZUDPData;
    p.channel = 0x1ff;  // eight bits on the wire
    EXPECT_EQ(toHex(writePlain(p)), "0300000000ff");
    EXPECT_EQ(writePlain(p).size(), 6u);
}

TEST(ZUDPPacketWrite, UnknownTypeAndShortBufferFail) {
    LogCapture log;
    ZUDPPacket p;
    p.type = 11;
    uint8_t buffer[64];
    uint32_t length = 99;
    EXPECT_EQ(ZUDPPacket::writePlain(p, buffer, sizeof buffer, length).code(), kZErrFail);
    EXPECT_NE(log.text().find("unknown packet type 11"), std::string::npos) << log.text();

    p.reset();
    p.type = kZUDPConnectRequest;
    EXPECT_EQ(ZUDPPacket::writePlain(p, buffer, 15, length).code(), kZErrFail);
    EXPECT_EQ(ZUDPPacket::writePlain(p, buffer, 16, length).code(), kZOK);
    EXPECT_EQ(length, 16u);

    p.reset();
    p.type = kZUDPData;
    p.payloadLength = 59;
    EXPECT_EQ(ZUDPPacket::writePlain(p, buffer, 64, length).code(), kZErrFail);
    p.payloadLength = 58;
    EXPECT_EQ(ZUDPPacket::writePlain(p, buffer, 64, length).code(), kZOK);
    EXPECT_EQ(length, 64u);

    // The replacement payload takes the place of the record's.
    const uint8_t replacement[3] = {7, 8, 9};
    EXPECT_EQ(ZUDPPacket::write(p, buffer, sizeof buffer, length, replacement, 3).code(), kZOK);
    EXPECT_EQ(toHex(buffer, length), "030000000000070809");
}

TEST(ZUDPPacketWrite, RoundTripOfEveryType) {
    for (uint8_t type = 0; type <= 10; ++type) {
        SCOPED_TRACE(static_cast<int>(type));
        ZUDPPacket p;
        p.type = type;
        p.sequence = 0x1234;
        p.transmissionId = 0xfedc;
        p.channel = type == kZUDPData ? 0x7f : 0x8001;
        p.cumulativeSequence = 0x4321;
        p.echoedTransmissionId = 0x0f0f;
        p.setArrivalTime(12.3456);
        p.setAckTime(4294967.295);
        p.freeSpace = 77;
        p.reserved = 3;
        p.receiveSpace = 99;
        if (p.isSequenced() || type == kZUDPAck) {
            for (uint16_t v = 0; v < 6; ++v)
                ASSERT_TRUE(p.appendRangeValue(v * 1000));
        }
        Bytes d = writePlain(p);
        ZUDPPacket q;
        ASSERT_EQ(parseBytes(q, d), kZOK);
        EXPECT_EQ(toHex(writePlain(q)), toHex(d));
        EXPECT_EQ(q.payloadLength, p.payloadLength);
    }
}

TEST(ZUDPPacketRecord, TimesRangesResetAndCopy) {
    ZUDPPacket p;
    p.setArrivalTime(1.9999);
    EXPECT_EQ(p.arrivalMilliseconds, 1999u);
    EXPECT_DOUBLE_EQ(p.arrivalTime(), 1.999);
    p.setAckTime(4294967.296);  // 2^32 ms wraps to 0
    EXPECT_EQ(p.ackMilliseconds, 0u);
    p.setAckTime(5000000.0);  // kept in 32 bits
    EXPECT_EQ(p.ackMilliseconds, static_cast<uint32_t>(5000000000ull));
    EXPECT_DOUBLE_EQ(p.ackTime(), static_cast<uint32_t>(5000000000ull) / 1000.0);

    p.payloadLength = 0;
    for (uint32_t i = 0; i < kZUDPPayloadCapacity / 2; ++i)
        ASSERT_TRUE(p.appendRangeValue(static_cast<uint16_t>(i)));
    EXPECT_FALSE(p.appendRangeValue(1));
    EXPECT_EQ(p.rangeValueCount(), 750u);
    EXPECT_EQ(p.rangeValue(749), 749);
    EXPECT_EQ(p.payload[0], 0);
    EXPECT_EQ(p.payload[3], 1);  // big-endian pairs

    p.type = kZUDPAck;
    p.lossCount = 4;
    p.inFlight = true;
    ZUDPPacket q;
    q.copyFrom(p);
    EXPECT_EQ(q.lossCount, 4u);
    EXPECT_TRUE(q.inFlight);
    EXPECT_EQ(q.payloadLength, p.payloadLength);
    EXPECT_EQ(std::memcmp(q.payload, p.payload, p.payloadLength), 0);

    p.reset();
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.payloadLength, 0u);
    EXPECT_EQ(p.lossCount, 0u);
    EXPECT_FALSE(p.inFlight);
    EXPECT_EQ(std::memcmp(p.magic, kZUDPMagic, 8), 0);
    EXPECT_EQ(std::memcmp(kZUDPMagic, "ZUDP102", 8), 0);
}

// MARK: Circular comparison

TEST(ZUDPSequence, CircularComparison) {
    struct Case {
        uint16_t a, b;
        bool after, before;
    };
    const Case cases[] = {
        {1, 65535, true, false},       // D = -65534
        {40000, 10000, true, false},   // D = 30000
        {50000, 10000, false, true},   // D = 40000 >= 32767
        {10000, 50000, true, false},   // D = -40000 <= -32767
        {10000, 40000, false, true},   // D = -30000
        {5, 5, false, false},          // D = 0
        {2, 1, true, false},
        {1, 2, false, true},
        {32767, 1, true, false},       // D = 32766
        {32768, 1, false, true},       // D = 32767
        {1, 32768, true, false},       // D = -32767
        {1, 32767, false, true},       // D = -32766
        {32767, 0, false, true},       // D = 32767: precedes
        {0, 32767, true, false},       // D = -32767: follows
        {65535, 0, false, true},       // D = 65535
        {0, 65535, true, false},       // D = -65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(ZUDPIsAfter(c.a, c.b), c.after);
        EXPECT_EQ(ZUDPIsBefore(c.a, c.b), c.before);
    }
    // Never both; one of the two unless equal.
    for (uint32_t a = 0; a < 65536; a += 251)
        for (uint32_t b = 0; b < 65536; b += 257) {
            bool after = ZUDPIsAfter(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
            bool before = ZUDPIsBefore(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
            ASSERT_FALSE(after && before);
            ASSERT_EQ(after || before, a != b);
        }
}

// MARK: Encryption

TEST(ZUDPPacketCrypt, SizeConstants) {
    EXPECT_EQ(ZUDPMaxSegmentSize(kZUDPDatagramSize, false), 1366u);
    EXPECT_EQ(ZUDPMaxSegmentSize(kZUDPDatagramSize, true), 1357u);
    EXPECT_EQ(ZUDPFragmentSize(kZUDPDatagramSize, false), 1365u);
    EXPECT_EQ(ZUDPFragmentSize(kZUDPDatagramSize, true), 1360u);
    EXPECT_EQ(kZUDPMaxRangeValues, 677u);
    EXPECT_EQ(toHex(kZUDPInitVector, 16), kIVHex);
}

TEST(ZUDPPacketCrypt, EmptyMessageIsOneBlock) {
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    ZUDPPacket p;
    p.type = kZUDPMessageWhole;
    Bytes d = writeEncrypted(p, cryptor.get());
    EXPECT_EQ(d.size(), 7u + 16u);
    ZUDPPacket q;
    ASSERT_EQ(parseBytes(q, d), kZOK);
    EXPECT_EQ(q.payloadLength, 16u);
    ASSERT_EQ(ZUDPPacket::decryptPayload(q, cryptor.get()).code(), kZOK);
    EXPECT_EQ(q.payloadLength, 0u);
}

TEST(ZUDPPacketCrypt, PlainTypesStayPlain) {
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    for (uint8_t type : {0, 1, 2, 4, 5, 10}) {
        SCOPED_TRACE(static_cast<int>(type));
        ZUDPPacket p;
        p.type = type;
        if (type == kZUDPAck) {
            p.appendRangeValue(5);
            p.appendRangeValue(6);
        }
        EXPECT_EQ(writeEncrypted(p, cryptor.get()), writePlain(p));
    }
    // A keep-alive travels plain; a data packet with a payload does not.
    ZUDPPacket keepAlive;
    keepAlive.type = kZUDPData;
    keepAlive.transmissionId = 3;
    EXPECT_EQ(writeEncrypted(keepAlive, cryptor.get()), writePlain(keepAlive));
    keepAlive.payloadLength = 1;
    EXPECT_EQ(writeEncrypted(keepAlive, cryptor.get()).size(), 6u + 16u);
    // Without a cryptor everything is plain.
    EXPECT_EQ(writeEncrypted(keepAlive, nullptr), writePlain(keepAlive));
}

TEST(ZUDPPacketCrypt, FullSegmentsFitTheDatagram) {
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    ZUDPPacket data;
    data.type = kZUDPData;
    data.payloadLength = ZUDPMaxSegmentSize(kZUDPDatagramSize, true);
    std::memset(data.payload, 0x42, data.payloadLength);
    Bytes d = writeEncrypted(data, cryptor.get());
    EXPECT_EQ(d.size(), 1366u);
    EXPECT_LE(d.size(), kZUDPDatagramSize);

    ZUDPPacket message;
    message.type = kZUDPMessageFirst;
    message.payloadLength = ZUDPFragmentSize(kZUDPDatagramSize, true);
    std::memset(message.payload, 0x24, message.payloadLength);
    Bytes m = writeEncrypted(message, cryptor.get());
    EXPECT_EQ(m.size(), 1383u);  // 7 + 1376, which receivers accept
    ZUDPPacket q;
    ASSERT_EQ(parseBytes(q, m), kZOK);
    ASSERT_EQ(ZUDPPacket::decryptPayload(q, cryptor.get()).code(), kZOK);
    EXPECT_EQ(q.payloadLength, 1360u);
    EXPECT_EQ(std::memcmp(q.payload, message.payload, 1360), 0);
}

TEST(ZUDPPacketCrypt, RefusesBadBlocks) {
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    LogCapture log;

    // Not a multiple of 16.
    ZUDPPacket p;
    p.type = kZUDPData;
    p.payloadLength = 17;
    EXPECT_EQ(ZUDPPacket::decryptPayload(p, cryptor.get()).code(), kZErrFail);
    p.type = kZUDPMessageLast;
    p.payloadLength = 15;
    EXPECT_EQ(ZUDPPacket::decryptPayload(p, cryptor.get()).code(), kZErrFail);
    std::string all = log.text();
    EXPECT_NE(all.find("wrong data packet size 17 for decrypt, failing"), std::string::npos) << all;
    EXPECT_NE(all.find("wrong msg packet size for decrypt, failing"), std::string::npos) << all;

    // A length field beyond the block minus 3.
    for (uint32_t blocks : {1u, 2u, 85u}) {
        for (int32_t over : {0, 1, 2000}) {
            SCOPED_TRACE(std::to_string(blocks) + " blocks, over " + std::to_string(over));
            uint32_t length = blocks * 16 - 3 + static_cast<uint32_t>(over);
            uint8_t block[85 * 16] = {};
            block[0] = static_cast<uint8_t>(length >> 8);
            block[1] = static_cast<uint8_t>(length);
            ASSERT_EQ(cryptor->setIV(kZUDPInitVector).code(), kZOK);
            ASSERT_EQ(cryptor->encrypt(block, blocks * 16, nullptr).code(), kZOK);
            ZUDPPacket q;
            q.type = kZUDPMessageWhole;
            q.payloadLength = blocks * 16;
            std::memcpy(q.payload, block, blocks * 16);
            EXPECT_EQ(ZUDPPacket::decryptPayload(q, cryptor.get()).code(), over == 0 ? kZOK : kZErrFail);
            if (over == 0) {
                EXPECT_EQ(q.payloadLength, length);
            }
        }
    }

    // Another key: the length field comes out as noise, almost always too large;
    // whatever it is, decryption never reads beyond the block.
    const uint8_t otherKey[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ZRef<ZAESCryptorCBC> other = ZAESCryptorCBC::cryptorWithKey(otherKey, 128, nullptr);
    ZUDPPacket m;
    m.type = kZUDPMessageWhole;
    m.payloadLength = 40;
    Bytes d = writeEncrypted(m, cryptor.get());
    ZUDPPacket q;
    ASSERT_EQ(parseBytes(q, d), kZOK);
    ZResult result = ZUDPPacket::decryptPayload(q, other.get());
    if (result.ok()) {
        EXPECT_LE(q.payloadLength, 48u - 3u);
    }
}

TEST(ZUDPPacketCrypt, RoundTripOfEveryLength) {
    ZRef<ZAESCryptorCBC> cryptor = testCryptor();
    for (uint32_t n = 0; n <= 1400; ++n) {
        ZUDPPacket p;
        p.type = n % 5 == 0 ? kZUDPData : kZUDPMessageMiddle;
        if (p.type == kZUDPData && n == 0)
            continue;
        p.payloadLength = n;
        for (uint32_t k = 0; k < n; ++k)
            p.payload[k] = static_cast<uint8_t>(n + k);
        Bytes d = writeEncrypted(p, cryptor.get());
        uint32_t header = p.type == kZUDPData ? 6 : 7;
        ASSERT_EQ(d.size(), header + (n + 3 + 15) / 16 * 16) << n;
        ZUDPPacket q;
        ASSERT_EQ(parseBytes(q, d), kZOK) << n;
        ASSERT_EQ(ZUDPPacket::decryptPayload(q, cryptor.get()).code(), kZOK) << n;
        ASSERT_EQ(q.payloadLength, n);
        ASSERT_EQ(std::memcmp(q.payload, p.payload, n), 0) << n;
    }
}
