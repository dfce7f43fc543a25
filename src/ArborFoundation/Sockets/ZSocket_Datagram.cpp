// The datagram helpers of ZSocket, over read and write.
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

namespace {
// A datagram never exceeds 64 KiB, so a larger capacity gains nothing.
constexpr uint64_t kMaximumDatagram = 0x10000;
}  // namespace

ZResult ZSocket::receiveFrom(void* buffer, uint64_t capacity, uint64_t& count, ZRef<ZSocketEndpoint>* sender) {
    count = 0;
    if (!buffer && capacity > 0)
        return kZErrInvalidArguments;
    // A new endpoint each time: the caller may keep the one it was given.
    ZRef<ZSocketEndpoint> from;
    ZResult result = read(buffer, capacity < kMaximumDatagram ? capacity : kMaximumDatagram, count,
                          sender ? &from : nullptr);
    if (result.ok() && sender)
        *sender = std::move(from);
    return result;
}

ZResult ZSocket::receiveBatch(Datagram* datagrams, size_t count, size_t& received) {
    received = 0;
    if (!datagrams && count > 0)
        return kZErrInvalidArguments;
    for (size_t i = 0; i < count; ++i) {
        Datagram& datagram = datagrams[i];
        datagram.length = 0;
        if (!datagram.buffer && datagram.capacity > 0)
            return received > 0 ? ZResult(kZOK) : ZResult(kZErrInvalidArguments);
        const uint64_t capacity = datagram.capacity < kMaximumDatagram ? datagram.capacity : kMaximumDatagram;
        ZResult result = read(datagram.buffer, capacity, datagram.length, &datagram.sender);
        // What stops a batch after its first datagram shows again on the
        // next call, where it is answered.
        if (result.failed())
            return received > 0 ? ZResult(kZOK) : result;
        ++received;
    }
    return kZOK;
}

ZResult ZSocket::sendTo(const void* bytes, uint64_t length, int32_t flags, ZSocketEndpoint* destination) {
    if (!destination || (!bytes && length > 0))
        return kZErrInvalidArguments;
    if (nativeHandle() < 0)
        return kZErrNotReady;
    // The system refuses a datagram above 64 KiB; refused here without
    // calling it.
    if (length > kMaximumDatagram)
        return kZErrFail;
    uint64_t count = 0;
    ZResult result = write(bytes, length, count, destination);
    if (result.ok() && count != length)
        return kZErrFail;  // a datagram goes out whole or not at all
    return result;
}
