// TLPRelayServer: relays a viewer's byte streams to a TCP service on this
// computer (127.0.0.1 and a port). It connects without blocking, then copies
// both ways with a ZIORelay until either side ends. With encryption asked
// for and a key present, the viewer's side is read through a decrypting and
// written through an encrypting stream (AES-128 CBC, the key's first 16
// bytes); otherwise the bytes pass as they are.
//
// Observers are told (relay, result code) on the run loop when the connect
// fails (-1) or the copying ends (the ZIORelay's code); they may be told
// more than once (one report per direction) and never after stop.
//
// Threads: create, start, stop and the getters from any thread; the connect
// completion, the copying and every observer call run on the run loop.
// m_lock guards the connection state and is never held while calling out.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZInputStream;
class ZIORelay;
class ZOutputStream;
class ZRunLoop;
class ZSelector;
class ZServerSocket;
class ZSocket;

class TLPRelayServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The receive buffer of the local connection is capped at this (bytes).
    static constexpr int32_t kMaxReceiveBuffer = 131072;

    // A relay not yet started; every object is retained. Null without a run
    // loop or either client stream.
    static ZRef<TLPRelayServer> create(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput,
                                       uint16_t port, int32_t encryption, ZData* key);
    // Whether a relay asked for with this encryption byte and key encrypts.
    static bool willEncrypt(int32_t encryption, const ZData* key);
    void* conformsTo(ZClassName name) override;

    // Performed (relay, result) on the run loop.
    void addObserver(ZRef<ZSelector> observer);
    // Begins the connect to the local service; failures go to the observers.
    void start();
    // Ends the connect or the copying and closes both connections; no
    // observer is told afterwards. Idempotent.
    void stop();

    uint16_t port() const { return m_port; }
    bool isEncrypted() const { return m_isEncrypted; }

protected:
    TLPRelayServer(ZRunLoop* runLoop, ZInputStream* clientInput, ZOutputStream* clientOutput, uint16_t port,
                   int32_t encryption, ZData* key);
    ~TLPRelayServer() override;

private:
    void localConnectDidComplete(ZSocket* socket, ZResult result);
    void startCopyingOnLoop();
    void relayDidFail(ZIORelay* relay, ZResult result);
    // Tells the observers on the run loop.
    void reportFailure(ZResult result);
    void tellObservers(ZResult result);
    void finishStop();

    const ZRef<ZRunLoop> m_runLoop;
    const uint16_t m_port;
    const bool m_isEncrypted;  // encryption 1 with a usable key
    std::mutex m_lock;         // guards everything below
    ZRef<ZInputStream> m_clientInput;
    ZRef<ZOutputStream> m_clientOutput;
    ZRef<ZData> m_key;
    ZRef<ZServerSocket> m_socket;  // the local connection while it is being made
    ZRef<ZInputStream> m_localInput;
    ZRef<ZOutputStream> m_localOutput;
    ZRef<ZIORelay> m_relay;  // once connected
    bool m_isStopped = false;
    std::vector<ZRef<ZSelector>> m_observers;
};
