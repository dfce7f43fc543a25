// ZSocketPosix: ZSocket and ZServerSocket over BSD sockets, waiting with
// poll. Registered as the implementation of ZSocket; the ZSocket factories
// make it.
//
// Every descriptor it opens or adopts is non-blocking and close-on-exec;
// sends never raise SIGPIPE. IPv6 sockets carry IPv6 only, so that an IPv4
// and an IPv6 listener can share a port. Log lines use the tag "ZSocketPosix"
// at debug level.
//
// Buffer sizes: Linux keeps twice the size asked for (the other half pays for
// its bookkeeping) and reads back the doubled value. The getters answer half
// of what the system reads back, in the units the setters take, and a setter
// succeeds when the system kept exactly twice the size asked for.
#pragma once

#include <sys/types.h>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "Platform/Sockets/ZDescriptorGate.h"

class ZData;

class ZSocketPosix : public ZServerSocket {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new socket with count 0 and no descriptor.
    static ZRef<ZObject> create();

    // "ZSocketPosix", the ZServerSocket answers, then "MRunLoopSourceNative".
    void* conformsTo(ZClassName name) override;
    // "[ZSocketPosix: <descriptor>]".
    ZRef<ZString> description() const override;

    ZResult bind(ZSocketEndpoint* endpoint) override;
    ZResult connect(ZSocketEndpoint* endpoint) override;
    ZResult read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint) override;
    ZResult write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint) override;
    // One sendmsg over at most kMaxSlices slices a call.
    ZResult writeSlices(const ZByteSlice* slices, size_t sliceCount, uint64_t& count) override;
    static constexpr size_t kMaxSlices = 64;
    // A datagram socket takes the batch with one recvmmsg (at most
    // kMaxBatch datagrams a call); a stream socket reads as the base does.
    ZResult receiveBatch(Datagram* datagrams, size_t count, size_t& received) override;
    // As the base, with the descriptor held through the gate, so a close
    // cannot hand its number to another open during the send.
    ZResult sendBatchTo(const DatagramSlice* datagrams, uint32_t count, ZSocketEndpoint* destination,
                        uint32_t& sent) override;
    static constexpr size_t kMaxBatch = 64;
    ZResult pollConnectWithTimeout(double seconds) override;
    ZResult pollReadWithTimeout(double seconds) override;
    ZResult pollWriteWithTimeout(double seconds) override;
    ZResult pollWithTimeout(double seconds, bool* readable, bool* writable) override;
    ZRef<ZSocketEndpoint> localEndpoint() override;
    ZRef<ZSocketEndpoint> remoteEndpoint() override;

    ZResult setBroadcast(bool isOn) override;
    ZResult joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
    // Drops the membership that joinMulticastGroup added.
    ZResult leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
    int32_t receiveBufferSize() override;
    int32_t sendBufferSize() override;
    ZResult setReceiveBufferSize(int32_t size) override;
    ZResult setSendBufferSize(int32_t size) override;
    bool keepAlive() override;
    ZResult setKeepAlive(bool isOn) override;
    ZResult setNoDelay() override;
    ZResult noDelay(bool& isOn) override;
    // Linux reports no ICMP errors on an unconnected datagram socket, which
    // is what switching it off asks for: false answers 0, true
    // kZErrNotImplemented.
    ZResult setUDPConnectionReset(bool isOn) override;
    // IP_TTL of an IPv4 socket.
    ZResult setTTL(int32_t value) override;
    ZResult ttl(int32_t& value) override;
    ZResult setBlocking(bool isBlocking) override;
    ZResult detachHandle() override;
    // Shuts the socket down, which wakes every call waiting on it in other
    // threads, and closes the descriptor once no call uses it any more;
    // calls that come later answer kZErrNotReady.
    void close() override;
    ZNativeHandle nativeHandle() override;

    ZResult listen(int32_t backlog) override;
    ZResult accept(ZRef<ZServerSocket>& socket) override;

protected:
    ZSocketPosix();
    ~ZSocketPosix() override;

    ZResult openSocket(int32_t family, int32_t kind, bool reuseAddress) override;
    ZResult adoptDescriptor(int descriptor, const void* peerSockaddr, size_t peerLength) override;

private:
    // The sliced wait of the poll operations: poll events wanted, and the
    // answer when the time runs out.
    ZResult waitInSlices(short events, double seconds, ZResult timeoutResult);
    // The socket's pending error (SO_ERROR) as a result; -1 for none.
    ZResult pendingError(int descriptor);
    // What a send that answered sent (errno err when below 0) means for a
    // write of length bytes: kZErrInProgress when the socket is full, the
    // failure, kZErrEOF when nothing went, else kZOK with count and the
    // written total updated.
    ZResult finishSend(ssize_t sent, int err, uint64_t length, uint64_t& count);
    // Runs operation(descriptor, sockaddr_storage, socklen_t) with the
    // endpoint's system address under the lock, answering what it answers:
    // kZErrFail when the endpoint has no address, kZErrNotReady when closed.
    template <typename Operation>
    ZResult withEndpointLocked(ZSocketEndpoint* endpoint, Operation operation);
    // A socket option of length bytes under the lock; kZErrNotReady when closed.
    ZResult setOption(int level, int name, const void* value, size_t length);
    // IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP (name) of an IPv4 group.
    ZResult setMulticastMembership(int name, uint32_t group, uint32_t interfaceAddress);
    // Integer socket options under the lock; kZErrNotReady when closed.
    ZResult setIntOption(int level, int name, int value);
    ZResult intOption(int level, int name, int& value);
    ZResult setBufferSize(int name, int32_t size);
    int32_t bufferSize(int name);

    // The descriptor: every call that uses it enters this gate, so that close
    // cannot free the number while a call in another thread still uses it.
    ZDescriptorGate m_gate;
    bool m_isDetached = false;           // guarded by m_lock
    bool m_isDatagram = false;           // fixed once opened
    ZRef<ZData> m_peerAddress;           // the peer's system address; guarded by m_lock
};
