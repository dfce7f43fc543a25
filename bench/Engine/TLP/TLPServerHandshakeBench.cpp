// A viewer's whole handshake with the protocol server on loopback TCP:
// hello, intent, methods, request, challenge, DH2 response with an access
// code, result, start encryption, then an encrypted ping and its pong.
// Its peer in the same run: the two 1024-bit modular exponentiations the
// server must do plus the same number of raw TCP round trips (six).
// Prints the ratio handshake / peer as a counter.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Support/ZBenchLoopback.h"

namespace {

constexpr int kRoundTrips = 6;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class AcceptingOwner : public ZObject {
public:
    static constexpr char kClassName[] = "AcceptingOwner";
    ZClassName className() const override { return kClassName; }
    void authRequest(TLPServer* server, TLPServerAuthCredentials*) {
        server->handleUserAuthResponse(kZOK, /*needUserAgent=*/false);
    }
};

// The viewer's end: records written and read in the framing in force.
struct ViewerLink {
    ZRef<ZInputStream> in;
    ZRef<ZOutputStream> out;
    bool isVarint = false;
    std::vector<uint8_t> pending;

    bool send(uint32_t code, const std::vector<uint8_t>& body) {
        ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
        return TLPFraming::encodeRecord(*record, isVarint, code, body.data(), body.size()).ok() &&
               out->write(record->bytes(), record->length()).ok();
    }
    bool receive(uint32_t code, std::vector<uint8_t>& body) {
        const double deadline = now() + 20;
        while (now() < deadline) {
            TLPRecord record;
            uint64_t consumed = 0;
            if (TLPFraming::decodeRecord(pending.data(), pending.size(), isVarint, 1 << 20, record, consumed).ok()) {
                body.assign(record.body, record.body + record.length);
                const bool isExpected = record.code == code;
                pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(consumed));
                return isExpected;
            }
            (void)in->waitForData(0.5);  // a time-out only loops
            uint8_t buffer[4096];
            uint64_t n = 0;
            ZResult result = in->read(buffer, sizeof buffer, n);
            if (result.failed() && result.code() != kZErrEmpty)
                return false;
            pending.insert(pending.end(), buffer, buffer + n);
        }
        return false;
    }
};

std::vector<uint8_t> field(const std::vector<uint8_t>& bytes) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    (void)TLPRecordCoding::writeData(*out, bytes.data(), bytes.size());  // memory only
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->length());
}

// One handshake; false when any step fails.
bool handshake() {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    if (!listener || listener->listen(1).failed())
        return false;
    ZRef<ZSocketEndpoint> at = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(),
                                                                          listener->localEndpoint()->port());
    ZRef<ZServerSocket> client = ZSocket::tcpSocketForFamily(1);
    ZRef<ZServerSocket> accepted;
    if (!client || client->connectWithTimeout(at.get(), 20).failed() ||
        listener->acceptWithTimeout(accepted, 20).failed())
        return false;
    listener->close();
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->requireAuth = true;
    params->authMethods = {kTLPAuthMethodAccessCode};
    ZRef<TLPServer> server;
    ZRef<AcceptingOwner> owner(new AcceptingOwner);
    ZRef<ZSocketInputStream> serverIn = ZSocketInputStream::streamWithSocket(accepted.get());
    ZRef<ZSocketOutputStream> serverOut = ZSocketOutputStream::streamWithSocket(accepted.get());
    if (TLPServer::create(nullptr, serverIn.get(), serverOut.get(), params.get(), TLPServer::kService, nullptr, server)
            .failed())
        return false;
    server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &AcceptingOwner::authRequest));
    if (server->launch().failed())
        return false;

    ViewerLink link;
    link.in = ZSocketInputStream::streamWithSocket(client.get());
    link.out = ZSocketOutputStream::streamWithSocket(client.get());
    std::vector<uint8_t> body;
    const std::string hello("TLP001.004.000", 15);
    bool isOK = link.send(kTLPChannelZeroClientHello, std::vector<uint8_t>(hello.begin(), hello.end())) &&
                link.receive(kTLPChannelZeroServerHello, body);
    link.isVarint = true;
    isOK = isOK && link.send(kTLPChannelZeroIntent, field({kTLPIntentRemoteControl})) &&
           link.receive(kTLPChannelZeroAuthMethods, body) &&
           link.send(kTLPChannelZeroAuthRequest, {kTLPAuthMethodAccessCode}) &&
           link.receive(kTLPChannelZeroDHChallenge, body) && body.size() == 260;
    // The viewer's half of the agreement.
    uint8_t key[16] = {};
    std::vector<uint8_t> response;
    if (isOK) {
        BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
        BIGNUM* y = BN_new();
        BIGNUM* g = BN_new();
        BIGNUM* mine = BN_new();
        BIGNUM* theirs = BN_bin2bn(body.data() + 132, 128, nullptr);
        BIGNUM* shared = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        BN_rand(y, 1024, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_set_word(g, 2);
        BN_mod_exp(mine, g, y, p, ctx);
        BN_mod_exp(shared, theirs, y, p, ctx);
        uint8_t buffer[128] = {};
        BN_bn2bin(shared, buffer);
        isOK = ZMD5::digest(buffer, sizeof buffer, key);
        std::vector<uint8_t> block = {0, 12, '1', '2', '3', '4', '5', '6'};
        block.resize(128, 0);
        ZRef<ZAESCryptorECB> ecb = ZAESCryptorECB::cryptorWithKey(key, 128);
        isOK = isOK && ecb && ecb->encrypt(block.data(), 128, nullptr).ok();
        response = block;
        response.resize(256);
        BN_bn2binpad(mine, response.data() + 128, 128);
        BN_free(p);
        BN_free(y);
        BN_free(g);
        BN_free(mine);
        BN_free(theirs);
        BN_free(shared);
        BN_CTX_free(ctx);
    }
    isOK = isOK && link.send(kTLPChannelZeroDHResponse2, field(response)) &&
           link.receive(kTLPChannelZeroAuthResult, body) && body.size() >= 69 && body[4] == 1 &&
           link.send(kTLPChannelZeroStartEncryption, {1}) && link.receive(kTLPChannelZeroEncryptionStatus, body);
    if (isOK) {
        // Encrypted from here on, both ways; bytes already read stay pending.
        ZRef<ZData> sessionKey = ZData::dataWithBytes(key, sizeof key);
        ZRef<ZCryptInputStream> cryptIn = ZCryptInputStream::streamWithStream(link.in.get());
        ZRef<ZCryptOutputStream> cryptOut = ZCryptOutputStream::streamWithStream(link.out.get());
        isOK = cryptIn && cryptOut && cryptIn->setKey(sessionKey.get()).ok() &&
               cryptOut->setKey(sessionKey.get()).ok() && link.pending.empty();
        link.in = cryptIn;
        link.out = cryptOut;
        isOK = isOK && link.send(kTLPChannelZeroPing, {}) && link.receive(kTLPChannelZeroPong, body);
    }
    server->stop();
    server->transportSource()->waitUntilReaderEnds();
    client->close();
    accepted->close();
    return isOK;
}

// The peer: two bare modexps and as many raw round trips.
double peerSeconds(ZBench::RawEcho& echo) {
    BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
    BIGNUM* x = BN_new();
    BIGNUM* g = BN_new();
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_set_word(g, 2);
    const double start = now();
    for (int i = 0; i < 2; ++i) {
        BN_rand(x, 1024, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(r, g, x, p, ctx);
    }
    for (int i = 0; i < kRoundTrips; ++i)
        (void)echo.roundTrip();  // a broken echo only makes the peer look faster
    const double seconds = now() - start;
    BN_free(p);
    BN_free(x);
    BN_free(g);
    BN_free(r);
    BN_CTX_free(ctx);
    return seconds;
}

}  // namespace

void BM_HandshakeVersusModexpsAndRoundTrips(benchmark::State& state) {
    ZBench::RawEcho echo(64);
    if (!echo.isValid()) {
        state.SkipWithError("no loopback link");
        return;
    }
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        const double start = now();
        if (!handshake()) {
            state.SkipWithError("handshake failed");
            return;
        }
        ours += now() - start;
        peer += peerSeconds(echo);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["handshake_ms"] = ours / n * 1e3;
    state.counters["peer_ms"] = peer / n * 1e3;
    state.counters["handshake_to_peer"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_HandshakeVersusModexpsAndRoundTrips)->UseRealTime()->Iterations(50)->Unit(benchmark::kMillisecond);
