#include "ArborFoundation/Sockets/ZSocketInputStream.h"

#include <utility>

#include "ArborFoundation/Sockets/ZSocket.h"

Z_DEFINE_CLASS_NAME(ZSocketInputStream);

ZSocketInputStream::ZSocketInputStream(ZRef<ZSocket> socket) : m_socket(std::move(socket)) {}

ZSocketInputStream::~ZSocketInputStream() = default;

ZRef<ZSocketInputStream> ZSocketInputStream::streamWithSocket(ZSocket* socket) {
    if (!socket)
        return nullptr;
    return ZRef<ZSocketInputStream>(new ZSocketInputStream(ZRef<ZSocket>(socket)));
}

void* ZSocketInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketInputStream, ZInputStream, MStreamSocketInfo>(this, name);
}

ZResult ZSocketInputStream::waitForData(double seconds) {
    ZRef<ZSocket> socket;
    {
        Lock lock(m_lock);
        socket = m_socket;
    }
    if (!socket)
        return kZErrFail;
    // Unlocked, so that cancel from another thread can end the wait.
    return socket->pollReadWithTimeout(seconds);
}

ZResult ZSocketInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    bytesRead = 0;
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_socket)
        return kZErrFail;
    ZResult result = m_socket->read(buffer, length, bytesRead, nullptr);
    if (result.ok())
        addToByteCountLocked(bytesRead);
    return result;
}

ZRef<MRunLoopSource> ZSocketInputStream::socketInfo() {
    Lock lock(m_lock);
    return ZRef<MRunLoopSource>(static_cast<MRunLoopSource*>(m_socket.get()));
}

ZRef<ZSocket> ZSocketInputStream::socket() {
    Lock lock(m_lock);
    return m_socket;
}

void ZSocketInputStream::cancel() {
    ZRef<ZSocket> socket;
    {
        Lock lock(m_lock);
        ZInputStream::cancel();
        socket = std::move(m_socket);
    }
    // Closing shuts the socket down first, which wakes a wait on it in
    // another thread.
    if (socket)
        socket->close();
}
