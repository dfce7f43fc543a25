// ZSocketVirtual: one logical stream connection of a ZSocketDispatcherVirtual,
// with the usual socket operations. Endpoints carry the virtual id as their
// port (address IPv4 0). Reads and writes never block: reads answer -102
// when nothing is buffered, writes -101 while the carrier's buffer lacks
// room. Releasing a connected socket sends a disconnect frame.
//
// Threads: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Sockets/ZSocket.h"

class ZSocketDispatcherVirtual;
class ZSocketHandleVirtual;

class ZSocketVirtual : public ZServerSocket, public MRunLoopSourcePoll {
    Z_DECLARE_CLASS();

public:
    // A socket over the handle (both retained); null when memory is short.
    static ZRef<ZSocketVirtual> socketWithHandle(ZSocketDispatcherVirtual* dispatcher, ZSocketHandleVirtual* handle);

    // "ZSocketVirtual", the ZServerSocket answers, then "MRunLoopSourcePoll".
    void* conformsTo(ZClassName name) override;
    // "<ZSocketVirtual>".
    ZRef<ZString> description() const override;

    ZResult bind(ZSocketEndpoint* endpoint) override;
    ZResult connect(ZSocketEndpoint* endpoint) override;
    ZResult read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint) override;
    ZResult write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint) override;
    ZResult pollConnectWithTimeout(double seconds) override;
    ZResult pollReadWithTimeout(double seconds) override;
    ZResult pollWriteWithTimeout(double seconds) override;
    ZResult pollWithTimeout(double seconds, bool* readable, bool* writable) override;
    ZRef<ZSocketEndpoint> localEndpoint() override;
    ZRef<ZSocketEndpoint> remoteEndpoint() override;
    void close() override;
    int32_t receiveBufferSize() override;
    int32_t sendBufferSize() override;
    ZResult setReceiveBufferSize(int32_t size) override;
    ZResult setSendBufferSize(int32_t size) override;
    ZResult listen(int32_t backlog) override;
    ZResult accept(ZRef<ZServerSocket>& socket) override;

    // Whether a write could go out now (the carrier buffer has its reserve free).
    bool isWritable();

    // MRunLoopSourcePoll.
    uint32_t pollEvents(uint32_t event) override;

    ZSocketHandleVirtual* handle() { return m_handle.get(); }

protected:
    ZSocketVirtual() = default;
    ~ZSocketVirtual() override;

private:
    bool isClosedFlag();

    ZRef<ZSocketDispatcherVirtual> m_dispatcher;
    ZRef<ZSocketHandleVirtual> m_handle;
    bool m_closed = false;  // guarded by m_lock
};
