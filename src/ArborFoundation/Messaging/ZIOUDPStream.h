// ZIOUDPStream: datagrams on a UDP socket through a run loop.
//
// Receiving: readAsync registers the socket for read events; each datagram
// (at most 2048 bytes; a longer one arrives cut to that) is performed to the
// completion with (stream, sender endpoint, data, 0). Reading stays on as
// long as each completion calls readAsync again; a completion that does not
// receives exactly one datagram, and the registration is then removed. A
// failed receive gives (stream, null, null, code). The data handed over is
// the stream's own buffer, which the next datagram overwrites.
//
// Sending: writeAsync sends at once. Only when the socket would block does it
// keep a copy of the datagram (replacing one still waiting, whose completion
// is then never performed), answer -101 and perform the completion with
// (result) after the next write event; every other answer is final and the
// completion is not performed.
//
// Threads: none of it is locked; use it on the run loop's thread, where every
// callback arrives.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MRunLoopSource;
class ZMutableData;
class ZRunLoop;
class ZSelector;
class ZSocket;
class ZSocketEndpoint;

class ZIOUDPStream : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZIOUDPStream";
    // The most bytes of one datagram delivered.
    static constexpr uint64_t kReceiveBufferSize = 2048;

    // A stream over the UDP socket (retained); null for a null socket.
    static ZRef<ZIOUDPStream> streamWithSocket(ZSocket* socket);

    void* conformsTo(ZClassName name) override;

    // Replaces the completion and starts reading on the loop (the first loop
    // given is kept), or, while reading, asks for the next datagram. A null
    // completion stops reading.
    void readAsync(ZRunLoop* runLoop, ZRef<ZSelector> completion);
    // Removes the read registration; the completion is not performed again.
    void stopReading();
    // Gives a stream that only sends the loop its waiting sends use; the
    // first loop given (here or by readAsync) is kept.
    void setRunLoop(ZRunLoop* runLoop);
    // Sends the datagram to the address. kZOK when sent; kZErrInProgress
    // (-101) when it waits for the socket and the completion will follow;
    // kZErrNotReady when it would have to wait but no run loop is known yet
    // (readAsync gives the stream its loop); another failure otherwise.
    ZResult writeAsync(const void* bytes, uint64_t length, ZSocketEndpoint* address, ZRef<ZSelector> completion);
    // Drops the waiting datagram and its completion, unperformed.
    void stopWriting();

    ZSocket* socket() const { return m_socket.get(); }
    bool isReading() const { return m_isReading; }
    bool isWriting() const { return m_isWriting; }

protected:
    ZIOUDPStream(ZRef<ZSocket> socket, ZRef<ZMutableData> buffer);
    // Removes both registrations.
    ~ZIOUDPStream() override;

private:
    void handleReadEvent(MRunLoopSource* source, uint32_t events);
    void handleWriteEvent(MRunLoopSource* source, uint32_t events);
    // Performs the read completion, retained for the call.
    void performReadCompletion(ZSocketEndpoint* sender, ZMutableData* data, ZResult result);
    void removeReadSource();
    void removeWriteSource();

    const ZRef<ZSocket> m_socket;
    const ZRef<ZMutableData> m_buffer;  // kReceiveBufferSize bytes, reused
    ZRef<ZRunLoop> m_runLoop;           // kept when reading first starts
    ZRef<ZSelector> m_readCompletion;
    bool m_isReading = false;           // the read registration exists
    bool m_isRearmed = false;           // readAsync came since the last delivery
    bool m_isWriting = false;           // the write registration exists
    ZRef<ZMutableData> m_pendingDatagram;
    ZRef<ZSocketEndpoint> m_pendingAddress;
    ZRef<ZSelector> m_writeCompletion;
};
