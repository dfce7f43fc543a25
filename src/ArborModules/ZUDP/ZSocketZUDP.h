// ZSocketZUDP: a reliable UDP connection that looks like any other socket of
// the library, so that socket streams, run loops and the remote-control
// protocol use it unchanged. One object is a client that connects to a peer,
// a listener that accepts peers on its UDP port, or a child that a listener
// made for one accepted peer. The listener and its children share one UDP
// socket and one receiver thread; every connected or connecting socket has a
// sender thread of its own.
//
// Beyond the socket operations it offers numbered channels
// (MMultichannelSource, MMultichannelDest), best-effort messages, a rate
// estimate (MNetworkRateInfo), a readiness poll for run loops
// (MRunLoopSourcePoll) and AES-128-CBC payload encryption.
//
// States: 0 new, 1 connecting, 2 connected, 3 disconnected (by the peer or
// by close), 4 listening, 5 failed with the stored error. A sender that
// gives up (-2) is stored as kZUDPErrConnectionTimeout (-1501).
//
// A listener holds back peers that ask too much of it: at most
// kMaxPendingChildren children wait in the accept queue, at most
// kMaxPendingChildrenPerAddress of them from one IP address (any port); and
// at most maxChildren children are open at once, accepted or not, at most
// maxChildrenPerAddress of them from one IP address (setChildLimits; a child
// stops counting once closed, disconnected or failed). Requests beyond any
// bound are answered with a reject and logged.
//
// Ownership: the receiver retains its listener and targets and every socket
// retains the receiver; close leaves the receiver, which breaks that cycle,
// so every socket must be closed. Closing a listener also closes the
// children still waiting in its accept queue.
//
// Threads: any thread. Callers of the socket operations, the receiver thread
// (packet handlers, called without the receiver's lock) and the sender thread
// (failure observer) enter; the lock order is listener, child, then receive
// queue, sender or receiver. One reader may wait at a time (a second one
// shares the wait).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborModules/ZUDP/MZUDPReceiverTarget.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"

class ZCondition;
class ZData;
class ZUDPClock;
class ZUDPDestStream;
class ZUDPReceiver;
class ZUDPRecvQueue;
class ZUDPSender;
class ZWaitHandle;

class ZSocketZUDP : public ZServerSocket,
                    public MRunLoopSourcePoll,
                    public MMultichannelSource,
                    public MMultichannelDest,
                    public MNetworkRateInfo,
                    public MZUDPReceiverTarget {
    Z_DECLARE_CLASS();

public:
    enum State : int32_t {
        kStateNew = 0,
        kStateConnecting = 1,
        kStateConnected = 2,
        kStateDisconnected = 3,
        kStateListening = 4,
        kStateFailed = 5,
    };

    static constexpr uint32_t kMaxPendingChildren = 64;
    static constexpr uint32_t kMaxPendingChildrenPerAddress = 4;
    static constexpr uint32_t kDefaultMaxChildren = 256;
    static constexpr uint32_t kDefaultMaxChildrenPerAddress = 32;

    // A new socket holding one reference, or null: on a new UDP socket of the
    // family (the library's: 1 IPv4, otherwise IPv6); on a new UDP socket
    // bound to the endpoint (null when binding fails); on a given UDP socket
    // (retained).
    static ZRef<ZSocketZUDP> socketWithFamily(int32_t family);
    static ZRef<ZSocketZUDP> socketBoundToEndpoint(ZSocketEndpoint* endpoint);
    static ZRef<ZSocketZUDP> socketWithUDPSocket(ZServerSocket* udpSocket);

    // "ZSocketZUDP", "ZServerSocket", "ZSocket", "MRunLoopSource",
    // "MRunLoopSourcePoll", "MMultichannelSource", "MMultichannelDest",
    // "MNetworkRateInfo" and "MObject".
    void* conformsTo(ZClassName name) override;
    // "ZSocketZUDP".
    ZRef<ZString> description() const override;

    // Where the connection takes its time from (null: the system clock).
    // Only before connect or listen; children use their listener's clock.
    void setClock(ZUDPClock* clock);

    // Starts connecting from state 0: kZErrInProgress, then the write poll
    // tells the outcome (0, -104 rejected, -107 unanswered). -1 otherwise.
    ZResult connect(ZSocketEndpoint* endpoint) override;
    // 0 from state 0 (the backlog is ignored), else -1.
    ZResult listen(int32_t backlog) override;
    // The bounds on a listener's open children, in all and from one IP
    // address (defaults kDefaultMaxChildren, kDefaultMaxChildrenPerAddress;
    // 0 refuses every request). They apply to the requests that come later;
    // children already open stay.
    void setChildLimits(uint32_t maxChildren, uint32_t maxChildrenPerAddress);
    // The oldest child waiting, and 0; -1 when not listening or none waits.
    ZResult accept(ZRef<ZServerSocket>& socket) override;

    // Stream bytes of whichever channel comes first. -102 when nothing is
    // readable, -1 when not connected, the stored error after a failure.
    // After the peer disconnected, what it sent before is still delivered.
    // The datagram form (fromEndpoint given) answers -7.
    ZResult read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint) override;
    // Places every byte into the channel-0 stream, blocking while it is full;
    // -101 when it was full at the call; -1 when not connected; the stored
    // error after a failure. The datagram form (toEndpoint given) answers -7.
    ZResult write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint) override;

    // Readable, or an accepted child waiting: 0; -102 after the time; -103
    // once disconnected and drained; -3 once closing; the stored error.
    ZResult pollReadWithTimeout(double seconds) override;
    // Connected with room in the channel-0 stream: 0; -101 after the time;
    // -103 once disconnected; -3 once closing; the stored error.
    ZResult pollWriteWithTimeout(double seconds) override;
    ZResult pollConnectWithTimeout(double seconds) override;
    ZResult pollWithTimeout(double seconds, bool* readable, bool* writable) override;  // -1

    ZResult bind(ZSocketEndpoint* endpoint) override;  // -7
    ZRef<ZSocketEndpoint> localEndpoint() override;    // the UDP socket's
    ZRef<ZSocketEndpoint> remoteEndpoint() override;   // the peer's
    // The UDP socket's descriptor. The socket is a poll source for run loops
    // (it does not answer "MRunLoopSourceNative"), since the receiver thread
    // reads that descriptor.
    ZNativeHandle nativeHandle() override;

    // Leaves the receiver, stops the sender and, when connected, sends one
    // disconnect to the peer; the UDP socket is kept one more second so that
    // the datagram leaves. State 3. Later calls do nothing.
    void close() override;

    // MRunLoopSourcePoll: kZRunLoopEventRead / Write when ready, Error after
    // a failure, HangUp once disconnected.
    uint32_t pollEvents(uint32_t event) override;

    // MMultichannelSource.
    ZResult readPacket(uint32_t& channel, void* buffer, uint64_t capacity, uint64_t& length) override;
    // A copy of the message, which the caller may keep.
    ZResult readMessage(uint32_t& channel, uint32_t& flags, ZRef<ZData>& data) override;

    // MMultichannelDest: the channel's stream (131072 bytes, priority 5),
    // null when not connecting or connected; a message queued on the channel.
    ZRef<ZOutputStream> outputStreamForChannel(uint32_t channel) override;
    ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length, uint32_t flags) override;

    // MNetworkRateInfo.
    ZNetworkRateInfo networkRateInfo() override;

    // Payload encryption with the first 16 bytes of the key; null switches it
    // off. The order when both ends switch: read on, answer, wait for pending
    // writes, write on.
    void enableReadEncryption(ZData* key);
    void enableWriteEncryption(ZData* key);
    // Blocks until every channel stream is empty and nothing is in flight.
    void waitForPendingWrites();

    // For tests and diagnostics.
    int32_t state();
    ZResult storedError();
    size_t pendingChildCount();
    // Children made by this listener that are still open.
    size_t openChildCount();
    ZRef<ZUDPSender> sender();

    // MZUDPReceiverTarget: called by the receiver thread.
    void handleConnectRequest(ZUDPPacket& packet, ZSocketEndpoint* source) override;
    void handleConnectAccepted(ZUDPPacket& packet) override;
    void handleConnectRejected(ZUDPPacket& packet) override;
    void handleData(ZUDPPacket& packet) override;
    void handleAck(ZUDPPacket& packet) override;
    void handleDisconnect(ZUDPPacket& packet) override;
    void handleShiftSequence(ZUDPPacket& packet) override;
    void receiverFailed(ZResult code) override;
    // Hands the batch's last plain acknowledgement, if it is still waiting,
    // to the sender, and wakes the readers once when data became readable.
    void receiveBatchEnded() override;

protected:
    ZSocketZUDP();
    ~ZSocketZUDP() override;

private:
    // The constructor's work: the receive queue, the events, the send buffer
    // of the UDP socket. kZOK or kZErrFail.
    ZResult initWithUDPSocket(ZServerSocket* udpSocket);
    // A child for a connect request from source; null when it cannot be made.
    ZRef<ZSocketZUDP> makeChildLocked(ZSocketEndpoint* source, uint32_t peerReceiveSpace);
    // Creates and starts the sender with this socket as its failure observer,
    // and the channel-0 stream.
    ZResult startSenderLocked(ZSocketEndpoint* peer, uint32_t peerReceiveSpace);
    // Whether the listener takes one more child from the address; logs why
    // not. Moves children that are no longer open out of m_children into
    // ended, for the caller to release without the lock.
    bool admitsChildLocked(const ZUDPPacket& packet, ZSocketEndpoint* source,
                           std::vector<ZRef<ZSocketZUDP>>& ended);
    // Whether the child still counts against the listener's bounds; takes
    // the child's lock.
    bool isOpenChild();
    // Sends a control packet (accept, reject, disconnect) straight through the
    // UDP socket.
    ZResult sendControl(uint8_t type, ZSocketEndpoint* destination);

    // Moves to state 5 with the code (-2 stored as -1501) and stops the
    // sender. Called without the socket lock.
    void fail(ZResult code);
    // The sender's failure observer.
    void senderFailed(ZResult code);

    // Readiness, under the lock.
    bool hasReadableLocked();
    bool canWriteLocked();
    // Wakes the threads waiting in pollReadWithTimeout, if any.
    void signalReadersLocked();
    // The event to signal once the lock is left when readers wait and it is
    // not signalled yet (marked signalled now), else null.
    ZRef<ZWaitHandle> readerWakeLocked();
    // Stream reads of both read and readPacket.
    ZResult readStream(uint32_t& channel, void* buffer, uint64_t size, uint64_t& count);
    // Brings ZSocket's written count up to what the sender has taken.
    void syncBytesWrittenLocked();

    int32_t m_state = kStateNew;
    ZResult m_storedError = kZOK;
    bool m_isClosing = false;
    bool m_peerDisconnected = false;  // state 3 came from the peer, not close
    ZRef<ZServerSocket> m_udpSocket;
    ZRef<ZSocketEndpoint> m_peer;
    ZRef<ZUDPClock> m_clock;
    ZRef<ZUDPSender> m_sender;
    ZRef<ZUDPReceiver> m_receiver;
    ZRef<ZUDPRecvQueue> m_recvQueue;
    ZRef<ZUDPDestStream> m_defaultStream;  // channel 0, used by write
    ZRef<ZWaitHandle> m_readEvent;         // set when a reader may find something
    uint32_t m_readWaiters = 0;            // threads waiting on m_readEvent
    bool m_isReadEventSet = false;         // m_readEvent signalled since its last reset
    ZRef<ZCondition> m_writeCondition;     // connection outcome, room in the streams
    std::deque<ZRef<ZSocketZUDP>> m_acceptQueue;  // children not yet accepted
    std::vector<ZRef<ZSocketZUDP>> m_children;    // children made, open when last looked at
    uint32_t m_maxChildren = kDefaultMaxChildren;
    uint32_t m_maxChildrenPerAddress = kDefaultMaxChildrenPerAddress;
    uint64_t m_syncedBytesWritten = 0;            // sender bytes already added to ZSocket's count
    uint64_t m_ackOrder = 0;  // readings of the receive queue that made an acknowledgement, in order
    // What the receiver's current batch gathered, until it ends.
    bool m_hasBatchAck = false;      // m_ackSlots[m_batchSlot] is still to hand over
    bool m_isBatchReadable = false;  // data of the batch became readable
    uint64_t m_batchAckOrder = 0;    // the m_ackOrder of that acknowledgement
    // Every field above is guarded by ZSocket's m_lock.

    // Acknowledgements the receive queue fills for data packets: the one of
    // the batch that waits (m_batchSlot, guarded by m_lock) and the one being
    // filled. Written under the lock and read without it, only ever on the
    // receiver thread.
    ZUDPPacket m_ackSlots[2];
    int m_batchSlot = 0;
};
