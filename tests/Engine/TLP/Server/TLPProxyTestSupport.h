// Helpers of the user-proxy tests: a run-loop thread, a viewer that speaks
// multichannel packets (encrypted with a preset key) to a service-side
// server, and a stand-in agent that accepts the proxy's loopback link and
// records what arrives on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace TLPProxyTest {

using namespace TLPTest;

// A run loop served by a thread of its own until destruction.
struct LoopThread {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    std::thread thread{[loop = loop] { (void)loop->run(); }};  // ends when stopped
    ~LoopThread() {
        loop->stop();
        thread.join();
    }
};

inline std::string bytesOf(const ZWriteByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.bytes()), buffer.length());
}

inline std::string packet(uint8_t type, int64_t channel, const std::string& payload) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPPacket::encode(*out, type, channel, 0, payload.data(), payload.size()), kZOK);
    return bytesOf(*out);
}

inline std::string control(uint8_t type, const TLPControlPayload& payload) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(payload.encode(type, *out), kZOK);
    return packet(type, 0, bytesOf(*out));
}

// A channel-zero record in legacy framing inside a channel-0 data packet.
inline std::string recordPacket(uint32_t code, const std::string& body) {
    ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPFraming::encodeRecord(*record, /*isVarint=*/false, code, body.data(), body.size()), kZOK);
    return packet(TLPC_Data, 0, bytesOf(*record));
}

template <typename Record>
std::string encoded(const Record& record) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(record.encode(*out), kZOK);
    return bytesOf(*out);
}

// Reads packets from a stream into a list, on the calling thread, until a
// predicate over everything read holds or the deadline passes.
class PacketReader {
public:
    explicit PacketReader(ZInputStream* input) : m_input(input) {}
    void setInput(ZInputStream* input) { m_input.reset(input); }
    std::vector<ParsedPacket> packets;
    bool isClosed = false;

    bool readUntil(const std::function<bool(const std::vector<ParsedPacket>&)>& predicate,
                   double seconds = kSoonSeconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!predicate(packets)) {
            if (isClosed || std::chrono::steady_clock::now() > deadline)
                return false;
            ZResult waited = m_input->waitForData(0.05);
            if (waited.failed() && waited.code() != kZErrEmpty && waited.code() != kZErrTimeout) {
                isClosed = true;
                continue;
            }
            uint8_t buffer[16384];
            uint64_t n = 0;
            ZResult read = m_input->read(buffer, sizeof buffer, n);
            if (read.failed() && read.code() != kZErrEmpty) {
                isClosed = true;
                continue;
            }
            m_pending.append(reinterpret_cast<const char*>(buffer), n);
            while (!m_pending.empty()) {
                TLPPacket parsed;
                uint64_t consumed = 0;
                if (TLPPacket::decode(reinterpret_cast<const uint8_t*>(m_pending.data()), m_pending.size(), UINT64_MAX,
                                      parsed, consumed)
                        .failed())
                    break;
                packets.push_back({parsed.type, parsed.channel,
                                   std::string(reinterpret_cast<const char*>(parsed.payload), parsed.length)});
                m_pending.erase(0, consumed);
            }
        }
        return true;
    }
    // Waits for the link to end.
    bool readUntilClosed(double seconds = kSoonSeconds) {
        readUntil([](const std::vector<ParsedPacket>&) { return false; }, seconds);
        return isClosed;
    }
    // The legacy records of the channel-0 data read so far.
    std::vector<std::pair<uint32_t, std::string>> records() const {
        std::string stream;
        for (const ParsedPacket& p : packets)
            if (p.type == TLPC_Data && p.channel == 0)
                stream += p.payload;
        std::vector<std::pair<uint32_t, std::string>> out;
        uint64_t at = 0;
        while (at < stream.size()) {
            TLPRecord record;
            uint64_t consumed = 0;
            if (TLPFraming::decodeRecord(reinterpret_cast<const uint8_t*>(stream.data()) + at, stream.size() - at,
                                         /*isVarint=*/false, 1 << 20, record, consumed)
                    .failed())
                break;
            out.emplace_back(record.code, std::string(reinterpret_cast<const char*>(record.body), record.length));
            at += consumed;
        }
        return out;
    }
    // The body of the first record of that code, or false.
    bool record(uint32_t code, std::string& body, size_t skip = 0) const {
        for (const auto& [c, b] : records())
            if (c == code && skip-- == 0) {
                body = b;
                return true;
            }
        return false;
    }
    std::string channelData(int64_t channel) const {
        std::string out;
        for (const ParsedPacket& p : packets)
            if (p.type == TLPC_Data && p.channel == channel)
                out += p.payload;
        return out;
    }
    const ParsedPacket* control(uint8_t type, size_t skip = 0) const {
        for (const ParsedPacket& p : packets)
            if (p.type == type && skip-- == 0)
                return &p;
        return nullptr;
    }

private:
    ZRef<ZInputStream> m_input;
    std::string m_pending;
};

inline bool hasRecord(const PacketReader& reader, uint32_t code, size_t skip = 0) {
    std::string body;
    return reader.record(code, body, skip);
}

// Stands in for the agent's user server: accepts the proxy's link.
struct FakeAgent {
    ZRef<ZServerSocket> listener;
    ZRef<ZServerSocket> link;
    ZRef<ZSocketInputStream> in;
    ZRef<ZSocketOutputStream> out;
    std::unique_ptr<PacketReader> reader;

    FakeAgent() {
        ZRef<ZSocketEndpoint> any =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        EXPECT_TRUE(listener && listener->listen(4).ok());
    }
    ~FakeAgent() {
        if (link)
            link->close();
        listener->close();
    }
    ZRef<ZSocketEndpoint> endpoint() {
        return ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(),
                                                          listener->localEndpoint()->port());
    }
    bool accept() {
        if (listener->acceptWithTimeout(link, kSoonSeconds).failed())
            return false;
        in = ZSocketInputStream::streamWithSocket(link.get());
        out = ZSocketOutputStream::streamWithSocket(link.get());
        reader = std::make_unique<PacketReader>(in.get());
        return true;
    }
    void send(const std::string& bytes) { EXPECT_EQ(out->write(bytes.data(), bytes.size()), kZOK); }
};

// The viewer of a service-side server (mode 1, multichannel from launch,
// a preset key) on a loopback pair. encrypt() switches both ways on.
struct ServiceViewer {
    LoopbackPair pair;
    ZRef<TLPServer> server;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<ZOutputStream> output;
    std::unique_ptr<PacketReader> reader;
    ZRef<ZData> key = ZData::dataWithBytes("0123456789abcdef", 16);

    explicit ServiceViewer(ZRunLoop* loop, const std::function<void(TLPServerParams&)>& configure = nullptr) {
        EXPECT_TRUE(pair.open());
        params->immediateMultichannel = true;
        params->presetSessionKey = key;
        if (configure)
            configure(*params);
        EXPECT_EQ(TLPServer::create(loop, pair.serverIn.get(), pair.serverOut.get(), params.get(),
                                    TLPServer::kService, nullptr, server),
                  kZOK);
        output = pair.clientOut;
        reader = std::make_unique<PacketReader>(pair.clientIn.get());
    }
    ~ServiceViewer() {
        server->stop();
        pair.close();
        if (server->transportSource())
            server->transportSource()->waitUntilReaderEnds();
    }
    void launch() { EXPECT_EQ(server->launch(), kZOK); }
    void send(const std::string& bytes) { EXPECT_EQ(output->write(bytes.data(), bytes.size()), kZOK); }
    void sendRecord(uint32_t code, const std::string& body) { send(recordPacket(code, body)); }
    bool encrypt() {
        sendRecord(kTLPChannelZeroStartEncryptionMultichannel, std::string(1, '\x01'));
        if (!reader->readUntil([&](const std::vector<ParsedPacket>&) {
                return hasRecord(*reader, kTLPChannelZeroEncryptionStatusMultichannel);
            }))
            return false;
        ZRef<ZCryptOutputStream> encrypting = ZCryptOutputStream::streamWithStream(pair.clientOut.get());
        ZRef<ZCryptInputStream> decrypting = ZCryptInputStream::streamWithStream(pair.clientIn.get());
        if (!encrypting || !decrypting || encrypting->setKey(key.get()).failed() ||
            decrypting->setKey(key.get()).failed())
            return false;
        output = encrypting;
        reader->setInput(decrypting.get());
        return true;
    }
    bool waitForRecord(uint32_t code, std::string& body, size_t skip = 0) {
        reader->readUntil([&](const std::vector<ParsedPacket>&) { return hasRecord(*reader, code, skip); });
        return reader->record(code, body, skip);
    }
};

}  // namespace TLPProxyTest
