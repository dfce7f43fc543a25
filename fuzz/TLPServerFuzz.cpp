// Arbitrary bytes as channel-zero records from a viewer, handed to the
// protocol server's dispatcher after a prefix of the handshake chosen by the
// first byte (nothing, hello, hello and intent, up to the challenge). The
// first byte also picks the server: the service (past the encryption gate
// with a preset key, or not) or the agent's side, so that relays (2),
// client information (40), sessions (44), channel opens and closes (50, 52)
// are reached. The rest is cut into records: a code byte, a length byte,
// that many body bytes. Every gate and handler must refuse what is
// malformed without reading outside the body, and the server must stay
// consistent whatever order the records come in.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

void discard(void*, const char*, size_t) {}

// Delivers nothing until cancelled: the records come from the fuzzer.
class IdleStream : public ZInputStream {
public:
    ZResult waitForData(double seconds) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_isCancelled; });
        return m_isCancelled ? ZResult(kZErrCancelled) : ZResult(kZErrTimeout);
    }
    ZResult read(void*, uint64_t, uint64_t& bytesRead) override {
        bytesRead = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        return m_isCancelled ? ZResult(kZErrCancelled) : ZResult(kZErrEmpty);
    }
    void cancel() override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_isCancelled = true;
        }
        m_wake.notify_all();
        ZInputStream::cancel();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_isCancelled = false;
};

class Sink : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

void deliver(TLPServer* server, uint32_t code, const void* bytes, size_t length) {
    ZRef<ZData> body = ZData::dataWithBytes(bytes, length);
    server->channelZeroRecordReceived(code, body.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 1)
        return 0;
    ZRef<IdleStream> input(new IdleStream);
    ZRef<Sink> output(new Sink);
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->requireAuth = data[0] & 0x10;
    params->requireAuthForRC = data[0] & 0x20;
    params->authMethods = {kTLPAuthMethodAccessCode, kTLPAuthMethodSessionToken, kTLPAuthMethodNone, kTLPAuthMethodPassword, kTLPAuthMethodAskToObserve};
    const bool isEncrypting = data[0] & 0x08;
    if (isEncrypting)
        params->presetSessionKey = ZData::dataWithBytes("0123456789abcdef", 16);
    // Relays are refused here in any case (no run loop): never a connection.
    params->relayPorts = {5900, 22};
    params->reservedPorts = {22};
    const TLPServer::Mode mode = (data[0] & 0x04) ? TLPServer::kAgentLocal : TLPServer::kService;
    ZRef<TLPServer> server;
    if (TLPServer::create(nullptr, input.get(), output.get(), params.get(), mode, nullptr, server).failed() ||
        server->launch().failed())
        __builtin_trap();
    const int prefix = data[0] & 3;
    if (prefix >= 1)
        deliver(server.get(), 0, "TLP001.004.000", 15);
    if (prefix >= 1 && isEncrypting)
        deliver(server.get(), 6, "\x01", 1);
    if (prefix >= 2)
        deliver(server.get(), 11, "\x02\x65", 2);
    if (prefix >= 3)
        deliver(server.get(), 13, "\x05", 1);
    for (size_t at = 1; at + 2 <= size;) {
        const uint32_t code = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        deliver(server.get(), code, data + at + 2, length);
        at += 2 + length;
    }
    server->stop();
    server->transportSource()->waitUntilReaderEnds();
    return 0;
}
