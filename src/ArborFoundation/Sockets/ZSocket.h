// ZSocket: the library's socket, one interface for TCP streams, UDP datagrams
// and the transports built on top of them. ZServerSocket adds listening and
// accepting, with acceptance driven by a run loop. The platform class
// (ZSocketPosix, BSD sockets with poll) implements both and is the one every
// factory here makes, through the class registry.
//
// Every socket a factory makes is non-blocking from birth. Blocking calls are
// emulated by waits in slices of at most 5 s; a wait ends with kZErrCancelled
// (-3) once the waiting thread's ZThread is cancelled. Would-block is not an
// error: reads answer kZErrEmpty (-102), writes and connects kZErrInProgress
// (-101). An orderly close by the peer reads as kZErrEOF (-103), a reset as
// kZErrResetByPeer (-106); a closed socket answers kZErrNotReady (-120).
//
// Sockets are run-loop sources: a run loop waits on the descriptor for read
// (kZRunLoopEventRead) or write (kZRunLoopEventWrite) and reports errors and
// hang-ups to the handler. connectAsync and startAccepting register one event
// each; the owner arms them again.
//
// Delegates are selectors: the connect delegate is performed with (socket,
// code), the accept delegate with (server socket, code, accepted socket or
// null). Both run on the run loop's thread without the socket's lock held.
// A delegate's target is retained while its registration stands. The
// registration names are literals (the run loop keeps the pointer).
//
// Threads: any thread. One lock per socket guards its fields; it is not held
// during waits or data transfer, so one thread may read while another writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Data/ZByteSlice.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"

class ZRunLoop;
class ZSelector;
class ZServerSocket;
class ZSocketEndpoint;

class ZSocket : public ZObject, public MRunLoopSourceNative {
    Z_DECLARE_CLASS();

public:
    // Socket kinds of socketWithFamily.
    enum Kind : int32_t {
        kKindTCP = 0,
        kKindUDP = 1,
        kKindICMP = 2,  // IPv4 only
    };

    // A new socket of the registered implementation. family: the library's
    // (ZSocketAddress::kFamilyIPv4 = 1; anything else IPv6). TCP sockets have
    // address reuse on. Null for another kind, ICMP over IPv6, or when the
    // system refuses the socket.
    static ZRef<ZServerSocket> socketWithFamily(int32_t family, int32_t kind);
    static ZRef<ZServerSocket> tcpSocketForFamily(int32_t family);
    static ZRef<ZServerSocket> udpSocketForFamily(int32_t family);
    // A TCP socket of the endpoint's family (IPv4 or IPv6; null for another)
    // with address reuse only when asked, bound to the endpoint; null when the
    // bind fails. Servers call listen on it next.
    static ZRef<ZServerSocket> tcpSocketBoundToEndpoint(ZSocketEndpoint* endpoint, bool reuseAddress);
    // A UDP socket of the endpoint's family (1 IPv4, otherwise IPv6) bound to
    // the endpoint; null when the bind fails.
    static ZRef<ZServerSocket> udpSocketBoundToEndpoint(ZSocketEndpoint* endpoint);
    // Takes over a descriptor that is already open (an accepted or paired
    // socket) and makes it non-blocking; null for a negative descriptor.
    static ZRef<ZServerSocket> socketWithDescriptor(int descriptor);

    // "ZSocket", the ZObject answers, then "MRunLoopSource". The platform
    // class adds "MRunLoopSourceNative".
    void* conformsTo(ZClassName name) override;
    // "<ZSocket [total read N write M]>".
    ZRef<ZString> description() const override;

    // Binds to the endpoint. 0, -1 without a system address for it (or for
    // a port in use), or the mapped system error.
    virtual ZResult bind(ZSocketEndpoint* endpoint);
    // Starts a connection without waiting: 0 when it is made at once,
    // kZErrInProgress when it is under way, else the mapped error
    // (kZErrConnectionRefused, kZErrHostUnreachable, -1).
    virtual ZResult connect(ZSocketEndpoint* endpoint);
    // connect, then waits up to the seconds for it: 0 connected, kZErrTimeout
    // when the time ran out, kZErrCancelled for a cancelled thread, or the
    // connection's failure (kZErrConnectionRefused, ...).
    virtual ZResult connectWithTimeout(ZSocketEndpoint* endpoint, double seconds);
    // connect; when it is under way, registers the socket with the run loop
    // for one write event (under the name, or "socket connect") and answers
    // kZErrInProgress: the delegate is then performed once with (socket, 0
    // connected, -1 failed, -103 hung up). Any other answer is final and the
    // delegate is not performed. A new call replaces the run loop and
    // delegate of an earlier one.
    virtual ZResult connectAsync(ZRunLoop* runLoop, ZSocketEndpoint* endpoint, ZRef<ZSelector> delegate,
                                 const char* name);
    // Drops the run-loop registration of connectAsync; the delegate is not
    // performed.
    virtual void cancelConnect();

    // Reads what is there, at most size bytes, without waiting. count: the
    // bytes received. fromEndpoint (may be null): the sender; an endpoint
    // already in the slot is updated in place, else a new one is put there.
    // 0; kZErrEmpty with count 0 when nothing is there; kZErrEOF when a
    // stream's peer has closed; kZErrNotReady once closed; the mapped error.
    // A datagram socket answers 0 with count 0 for an empty datagram.
    virtual ZResult read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint);
    // Sends at most length bytes without waiting (to toEndpoint when given,
    // else to the connected peer). count: the bytes the system took, maybe
    // fewer than asked. 0; kZErrInProgress with count 0 when the socket is
    // full; kZErrEOF when nothing was taken; kZErrNotReady once closed; the
    // mapped error.
    virtual ZResult write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint);
    // Sends the slices' bytes in order to the connected peer without waiting,
    // as one write would send them laid end to end: count is the bytes the
    // system took from the front, maybe fewer than all. Answers as write.
    // The base writes slice by slice and stops at the first the socket does
    // not take whole; a system socket gathers them into one call.
    virtual ZResult writeSlices(const ZByteSlice* slices, size_t sliceCount, uint64_t& count);

    // Waits up to the seconds, in slices of at most 5 s, until the socket is
    // connected or writable (the two are the same wait), or readable. 0
    // ready; kZErrInProgress (connect, write) or kZErrEmpty (read) when the
    // time ran out; kZErrCancelled when the thread was cancelled; the
    // socket's pending error mapped (a refused connect gives
    // kZErrConnectionRefused, an error without a code -1).
    virtual ZResult pollConnectWithTimeout(double seconds);
    virtual ZResult pollReadWithTimeout(double seconds);
    virtual ZResult pollWriteWithTimeout(double seconds);
    // One wait for the whole time, without slices or cancellation, for the
    // events asked (readable and writable may be null: not asked). 0 with
    // the flags telling which are ready (both false after the time), or the
    // socket's pending error mapped.
    virtual ZResult pollWithTimeout(double seconds, bool* readable, bool* writable);

    // The address the socket is bound to, or null.
    virtual ZRef<ZSocketEndpoint> localEndpoint();
    // The connect target or the accepted peer, or null.
    virtual ZRef<ZSocketEndpoint> remoteEndpoint();

    // Options. Setters answer 0, or -1 / the mapped error; the base refuses
    // them (-1 or kZErrNotImplemented) and its getters answer 0 or false.
    virtual ZResult setBroadcast(bool isOn);
    // IPv4 multicast membership; group and interface address in network
    // byte order.
    virtual ZResult joinMulticastGroup(uint32_t group, uint32_t interfaceAddress);
    virtual ZResult leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress);
    // The system's buffer sizes in bytes (0 when unknown).
    virtual int32_t receiveBufferSize();
    virtual int32_t sendBufferSize();
    // 0 only when the size read back is the one asked for; a size the system
    // changes (rounds or doubles) gives -1 with the size still set.
    virtual ZResult setReceiveBufferSize(int32_t size);
    virtual ZResult setSendBufferSize(int32_t size);
    virtual bool keepAlive();
    virtual ZResult setKeepAlive(bool isOn);
    // Switches Nagle's algorithm off; there is no way back.
    virtual ZResult setNoDelay();
    virtual ZResult noDelay(bool& isOn);
    // Whether an ICMP port-unreachable makes the next datagram read fail.
    virtual ZResult setUDPConnectionReset(bool isOn);
    virtual ZResult setTTL(int32_t value);
    virtual ZResult ttl(int32_t& value);
    // Blocking mode of the descriptor; failures are only logged: answers 0.
    virtual ZResult setBlocking(bool isBlocking);
    // Closing will forget the descriptor without shutting it down.
    virtual ZResult detachHandle();

    // Shuts down and closes the descriptor (unless detached); later calls do
    // nothing. Reads and writes then answer kZErrNotReady.
    virtual void close();
    // The descriptor, or kZNoNativeHandle once closed (the base has none).
    ZNativeHandle nativeHandle() override;
    // What to wait on for readability: the descriptor.
    virtual ZNativeHandle readEvent();

    uint64_t bytesRead();
    uint64_t bytesWritten();

    // Datagram helpers over read and write (ZSocket_Datagram.cpp). receiveFrom
    // takes one datagram of at most capacity bytes (a longer one is cut):
    // kZOK with its length in count and the sender in *sender (when given;
    // replaced by a new endpoint); kZErrEmpty when none is waiting;
    // kZErrNotReady once closed; another code on failure. sendTo sends one
    // datagram (flags: 0): kZOK when it went out whole, kZErrInProgress when
    // the socket would block, kZErrNotReady once closed, kZErrFail for more
    // than 64 KiB, another code on failure.
    ZResult receiveFrom(void* buffer, uint64_t capacity, uint64_t& count, ZRef<ZSocketEndpoint>* sender);

    // One datagram of a batch read. The caller sets buffer and capacity; the
    // read sets length (a longer datagram is cut at the capacity) and sender
    // (an endpoint already there is updated in place, so a caller copies one
    // it keeps).
    struct Datagram {
        void* buffer = nullptr;
        uint64_t capacity = 0;
        uint64_t length = 0;
        ZRef<ZSocketEndpoint> sender;
    };
    // Takes up to count datagrams that are waiting, without waiting for more:
    // kZOK with received >= 1; otherwise received is 0 and the answer is
    // receiveFrom's (kZErrEmpty when none waits, kZErrNotReady once closed).
    // The base reads one at a time through read; a platform socket may take
    // them in one system call.
    virtual ZResult receiveBatch(Datagram* datagrams, size_t count, size_t& received);
    ZResult sendTo(const void* bytes, uint64_t length, int32_t flags, ZSocketEndpoint* destination);
    // Sends the datagrams in order to one destination, several per system
    // call where the socket is a system socket (sendTo one by one where it
    // is not). A system socket hands a run of datagrams of one size to the
    // system as one message that it cuts into those datagrams (segmentation
    // offload), where the system takes that; the peer receives the same
    // datagrams either way. sent: how many went out whole. kZOK when all did; otherwise
    // the code of the first that did not, as sendTo answers it
    // (kZErrInProgress when the socket would block); none after it is tried.
    struct DatagramSlice {
        const void* bytes;
        uint64_t length;
    };
    virtual ZResult sendBatchTo(const DatagramSlice* datagrams, uint32_t count, ZSocketEndpoint* destination,
                                uint32_t& sent);

protected:
    // kZErrInvalidArguments unless the batch and its destination can be sent.
    static ZResult checkBatch(const DatagramSlice* datagrams, uint32_t count, ZSocketEndpoint* destination);
    // The sendmmsg loop of sendBatchTo on a descriptor the caller keeps open
    // for the whole call.
    ZResult sendBatchOnDescriptor(int descriptor, const DatagramSlice* datagrams, uint32_t count,
                                  ZSocketEndpoint* destination, uint32_t& sent);
    ZSocket();
    ~ZSocket() override;

    using Lock = std::unique_lock<std::recursive_mutex>;

    // The factories' steps, done by the platform class on a new object before
    // anyone else sees it. openSocket makes the system socket (non-blocking;
    // SO_REUSEADDR on a TCP socket when asked); adoptDescriptor takes over an
    // open one with its peer's system address (may be null). The base
    // answers kZErrNotImplemented.
    virtual ZResult openSocket(int32_t family, int32_t kind, bool reuseAddress);
    virtual ZResult adoptDescriptor(int descriptor, const void* peerSockaddr, size_t peerLength);

    // Called by the platform class as bytes move, with or without m_lock:
    // the totals are counters of their own, so a read or a send need not
    // take the lock only to count.
    void addBytesRead(uint64_t count) { m_bytesRead.fetch_add(count, std::memory_order_relaxed); }
    void addBytesWritten(uint64_t count) { m_bytesWritten.fetch_add(count, std::memory_order_relaxed); }

    // Guards the fields of this class and of subclasses; never held during a
    // wait or a data transfer. Recursive, so a delegate may call back in.
    mutable std::recursive_mutex m_lock;

private:
    // Performed by the run loop for the connect registration.
    void handleConnectEvent(MRunLoopSource* source, uint32_t events);
    // Removes the connect registration; answers the delegate it held.
    ZRef<ZSelector> dropConnectRegistrationLocked();

    std::atomic<uint64_t> m_bytesRead{0};
    std::atomic<uint64_t> m_bytesWritten{0};
    // The system refused a batched send's segmentation offload once: later
    // batches send every datagram as a message of its own.
    std::atomic<bool> m_isSegmentingRefused{false};
    ZRef<ZRunLoop> m_connectRunLoop;  // of a pending connectAsync, or null
    ZRef<ZSelector> m_connectDelegate;
};

// ZServerSocket: a socket that listens and accepts. Every socket the ZSocket
// factories make is one.
class ZServerSocket : public ZSocket {
    Z_DECLARE_CLASS();

public:
    // "ZServerSocket", then the ZSocket answers.
    void* conformsTo(ZClassName name) override;

    // 0, or -1 when the system refuses.
    virtual ZResult listen(int32_t backlog);
    // Takes one waiting connection without blocking: 0 and a new socket over
    // it (non-blocking, its remote endpoint the peer); -1 when none is
    // waiting or the accept failed.
    virtual ZResult accept(ZRef<ZServerSocket>& socket);
    // Waits up to the seconds for a connection, then accept: kZErrTimeout when
    // none came, kZErrCancelled for a cancelled thread.
    virtual ZResult acceptWithTimeout(ZRef<ZServerSocket>& socket, double seconds);
    // Registers the socket with the run loop for one read event (under the
    // name, or "ZServerSocket accept") unless it is already accepting; 0. On
    // the event the registration is dropped and the delegate performed once
    // with (server, code, accepted socket or null): -1 for an error event,
    // -103 for a hang-up, else accept's answer. Call startAccepting again to
    // take the next connection.
    virtual ZResult startAccepting(ZRunLoop* runLoop, ZRef<ZSelector> delegate, const char* name);
    // Drops the registration; the delegate is kept until the next start.
    virtual void stopAccepting();
    bool isAccepting();

protected:
    ZServerSocket();
    ~ZServerSocket() override;

private:
    // Performed by the run loop for the accept registration.
    void handleAcceptEvent(MRunLoopSource* source, uint32_t events);
    void dropAcceptRegistrationLocked();

    bool m_isAccepting = false;      // guarded by m_lock
    ZRef<ZRunLoop> m_acceptRunLoop;  // while accepting
    ZRef<ZSelector> m_acceptDelegate;
};
