// TLPServerModule: the base of the channel modules. It cuts the bytes that
// arrive on the module's channel into messages and frames the messages it
// sends.
//
// Message stream, each way: a varint length (never negative, at most
// kMaxMessageLength), then that many bytes of one coded message; messages
// follow each other with no other framing and may be cut anywhere by the
// transport.
//
// Threads: receiveData runs on the transport's reader thread; derived
// modules act on their own threads and timers too. m_lock guards the module:
// handleMessage runs under it, and sendMessage is called with it held and
// drops it for the write. Failure observers are told with the lock released.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/MTLPTransportCallback.h"

class TLPChannelParams;
class ZOutputStream;

class TLPServerModule : public ZObject, public MTLPTransportCallback {
    Z_DECLARE_CLASS();

public:
    using Lock = std::unique_lock<std::mutex>;
    // The longest message a module accepts; a longer length prefix fails.
    static constexpr int64_t kMaxMessageLength = 16 * 1024 * 1024;
    // What the receive buffer reserves at construction.
    static constexpr uint64_t kReceiveReserve = 16384;

    void* conformsTo(ZClassName name) override;

    // True when this module serves a channel opened with this service name.
    virtual bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) = 0;
    // True for a remote-control channel.
    virtual bool requiresAuthentication() = 0;
    // One message body; a negative result reports a failure. The lock is
    // held, for sendMessage. The base answers kZErrNotImplemented.
    virtual ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length);
    // Begins serving the channel; sets the output stream.
    virtual void start(TLPChannelParams* params) = 0;
    virtual void stop() = 0;

    // MTLPTransportCallback. Messages are handled in order while whole ones
    // are buffered. A failed message stops the call and reports once to the
    // failure observers; it is consumed, and the next call goes on after
    // it. A malformed or over-long length prefix reports once and ends the
    // stream: later bytes are ignored.
    void receiveData(int64_t channel, const void* bytes, uint64_t length) override;
    void channelClosed() override {}

    // Told (module, result code) when a received message cannot be handled.
    void addFailureObserver(ZRef<ZSelector> observer);
    void removeFailureObserversForTarget(const MObject* target);

protected:
    TLPServerModule();
    ~TLPServerModule() override;

    // Frames one message and writes it to the output stream with the lock
    // released for the write. Write failures are the transport's to report.
    void sendMessage(Lock& lock, const void* bytes, uint64_t length);
    // Writes bytes that are already whole messages, each after its varint
    // length, in one write with the lock released for it; the bytes must
    // stay untouched until the call returns.
    void sendFramedMessages(Lock& lock, const void* bytes, uint64_t length);
    // Tells the failure observers (module, result code, error object or
    // null); the lock must not be held.
    void notifyFailureObservers(ZResult result, ZObject* error);
    // Sets the stream messages go to (under the lock).
    void setOutputLocked(ZOutputStream* output);
    std::mutex& lock() { return m_lock; }

private:
    std::mutex m_lock;                  // guards m_output, m_receiveBuffer, m_isStreamBroken
    ZRef<ZOutputStream> m_output;       // null before start
    std::vector<uint8_t> m_receiveBuffer;  // bytes not yet cut into messages
    bool m_isStreamBroken = false;         // a length prefix could not be read
    ZCallbackList m_failureObservers;
};
