#include "Engine/TLP/Server/TLPRelayServer.h"

#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIORelay.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLPRelayServer);

namespace {
constexpr char kTag[] = "TLPRelayServer";
// The AES key length the crypt streams take.
constexpr uint64_t kKeyLength = 16;
}  // namespace

bool TLPRelayServer::willEncrypt(int32_t encryption, const ZData* key) {
    return encryption == 1 && key && key->length() >= kKeyLength;
}

ZRef<TLPRelayServer> TLPRelayServer::create(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
                                            uint16_t port, int32_t encryption, ZData* key) {
    if (!runLoop || !clientInput || !clientOutput)
        return nullptr;
    return ZRef<TLPRelayServer>(new TLPRelayServer(runLoop, clientInput, clientOutput, port, encryption, key));
}

TLPRelayServer::TLPRelayServer(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
                               uint16_t port, int32_t encryption, ZData* key)
    : m_runLoop(runLoop),
      m_port(port),
      m_isEncrypted(willEncrypt(encryption, key)),
      m_clientInput(clientInput),
      m_clientOutput(clientOutput),
      m_key(key) {}

TLPRelayServer::~TLPRelayServer() = default;

void* TLPRelayServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPRelayServer, ZObject>(this, name);
}

void TLPRelayServer::addObserver(ZRef<ZSelector> observer) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (observer)
        m_observers.push_back(std::move(observer));
}

void TLPRelayServer::start() {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(ZSocketAddress::kFamilyIPv4);
    if (!socket) {
        ZLog(kTag, this, kZLogDebug, "localConnect failed");
        reportFailure(kZErrFail);
        return;
    }
    if (socket->setKeepAlive(/*isOn=*/true).failed())
        ZLog(kTag, this, kZLogDebug, "tcp setkeepalive failed");
    const int32_t bufferSize = socket->receiveBufferSize();
    if (bufferSize > kMaxReceiveBuffer) {
        ZLog(kTag, this, kZLogDebug, "setting buffer size to %d (was %d)", kMaxReceiveBuffer, bufferSize);
        if (socket->setReceiveBufferSize(kMaxReceiveBuffer).failed())
            ZLog(kTag, this, kZLogDebug, "set buffer size failed");
    }
    // Always this computer: a relay never reaches another host.
    ZRef<ZSocketEndpoint> endpoint =
        ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), m_port);
    if (!endpoint) {
        ZLog(kTag, this, kZLogDebug, "localConnect failed");
        reportFailure(kZErrFail);
        return;
    }
    ZRef<ZString> text = endpoint->description();
    ZLog(kTag, this, kZLogDebug, "connecting to local service %s, default socket read buffer %d",
         text ? text->UTF8String() : "", bufferSize);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isStopped)
            return;
        m_socket = socket;
    }
    const ZResult result =
        socket->connectAsync(m_runLoop.get(), endpoint.get(),
                             ZSelector::createWithMethod(this, &TLPRelayServer::localConnectDidComplete),
                             "TLPServer relay local");
    if (result.code() == kZErrInProgress)
        return;
    if (result.ok()) {
        // Made at once (possible on loopback): copying starts on the loop
        // as it would after a pending connect.
        if (ZPerformSelector(ZSelector::createWithMethod(this, &TLPRelayServer::startCopyingOnLoop), m_runLoop.get(),
                             /*runNowIfOnMainThread=*/false)
                .ok())
            return;
    }
    ZLog(kTag, this, kZLogDebug, "localConnect failed");
    reportFailure(kZErrFail);
}

void TLPRelayServer::localConnectDidComplete(ZSocket*, ZResult result) {
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "relayLocalConnect fail");
        tellObservers(kZErrFail);
        return;
    }
    ZLog(kTag, this, kZLogDebug, "relay connected");
    startCopyingOnLoop();
}

void TLPRelayServer::startCopyingOnLoop() {
    ZRef<ZServerSocket> socket;
    ZRef<ZInputStream> clientInput;
    ZRef<ZOutputStream> clientOutput;
    ZRef<ZData> key;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isStopped || !m_socket)
            return;
        // The socket's streams keep it; this object forgets it.
        socket = std::move(m_socket);
        clientInput = m_clientInput;
        clientOutput = m_clientOutput;
        key = m_key;
    }
    ZRef<ZSocketEndpoint> remote = socket->remoteEndpoint();
    ZRef<ZString> text = remote ? remote->description() : nullptr;
    ZLog(kTag, this, kZLogDebug, "starting relay to %s, is encrypted %d", text ? text->UTF8String() : "",
         m_isEncrypted ? 1 : 0);
    ZRef<ZInputStream> localInput = ZSocketInputStream::streamWithSocket(socket.get());
    ZRef<ZOutputStream> localOutput = ZSocketOutputStream::streamWithSocket(socket.get());
    if (m_isEncrypted) {
        ZRef<ZCryptInputStream> decrypting = ZCryptInputStream::streamWithStream(clientInput.get());
        ZRef<ZCryptOutputStream> encrypting = ZCryptOutputStream::streamWithStream(clientOutput.get());
        if (!decrypting || !encrypting || decrypting->setKey(key.get()).failed() ||
            encrypting->setKey(key.get()).failed()) {
            socket->close();
            tellObservers(kZErrFail);
            return;
        }
        clientInput = decrypting;
        clientOutput = encrypting;
    }
    ZRef<ZIORelay> relay = ZIORelay::relayWithStreams(m_runLoop.get(), clientInput.get(), clientOutput.get(),
                                                      localInput.get(), localOutput.get(), "TLPServer Relay");
    if (!relay) {
        socket->close();
        tellObservers(kZErrFail);
        return;
    }
    relay->addObserver(ZSelector::createWithMethod(this, &TLPRelayServer::relayDidFail));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isStopped) {
            socket->close();
            return;
        }
        m_relay = relay;
        m_localInput = localInput;
        m_localOutput = localOutput;
    }
    relay->start();
}

void TLPRelayServer::relayDidFail(ZIORelay*, ZResult result) {
    ZLog(kTag, this, kZLogDebug, "relay fail %d", result.code());
    tellObservers(result);
}

void TLPRelayServer::reportFailure(ZResult result) {
    ZRef<ZSelector> report = ZSelector::createWithMethod(this, &TLPRelayServer::tellObservers);
    ZRef<ZSelector> bound = report ? report->bind(ZSelectorArg(result)) : nullptr;
    // A loop that is gone has nobody left to tell.
    if (bound)
        (void)ZPerformSelector(std::move(bound), m_runLoop.get(), /*runNowIfOnMainThread=*/false);
}

void TLPRelayServer::tellObservers(ZResult result) {
    std::vector<ZRef<ZSelector>> observers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isStopped)
            return;
        observers = m_observers;
    }
    ZRef<TLPRelayServer> protect(this);
    for (const ZRef<ZSelector>& observer : observers) {
        observer->retainTarget();
        observer->perform(static_cast<MObject*>(this), result);
        observer->releaseTarget();
    }
}

void TLPRelayServer::stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isStopped)
            return;
        m_isStopped = true;
    }
    // The copier belongs to the loop's thread: it is stopped there, or here
    // when the loop is gone.
    if (ZPerformSelector(ZSelector::createWithMethod(this, &TLPRelayServer::finishStop), m_runLoop.get(),
                         /*runNowIfOnMainThread=*/false)
            .failed())
        finishStop();
}

void TLPRelayServer::finishStop() {
    ZRef<ZServerSocket> socket;
    ZRef<ZIORelay> relay;
    ZRef<ZInputStream> clientInput, localInput;
    ZRef<ZOutputStream> clientOutput, localOutput;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        socket = std::move(m_socket);
        relay = std::move(m_relay);
        clientInput = std::move(m_clientInput);
        clientOutput = std::move(m_clientOutput);
        localInput = std::move(m_localInput);
        localOutput = std::move(m_localOutput);
        m_observers.clear();
    }
    if (socket) {
        socket->cancelConnect();
        socket->close();
    }
    if (relay)
        relay->stop();
    // Both connections end with the relay.
    for (ZInputStream* input : {clientInput.get(), localInput.get()})
        if (input)
            input->cancel();
    for (ZOutputStream* output : {clientOutput.get(), localOutput.get()})
        if (output)
            output->cancel();
}
