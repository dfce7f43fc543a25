// The datagram helpers of ZSocket, over read and write, and the batched send
// over sendmmsg.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

namespace {
// A datagram never exceeds 64 KiB, so a larger capacity gains nothing.
constexpr uint64_t kMaximumDatagram = 0x10000;
// Messages handed to one sendmmsg call.
constexpr uint32_t kBatchLimit = 16;
// Datagrams those messages carry in all.
constexpr uint32_t kBatchDatagramLimit = 64;
// A segmented message: at most this many datagrams and bytes, within what
// the system accepts for one.
constexpr uint32_t kMaximumSegments = 64;
constexpr uint64_t kMaximumSegmentedBytes = 60000;

// Whether a failed send of a segmented message says that the system (or the
// route) does not segment, rather than that the datagrams cannot go.
bool isSegmentingRefusal(int err) {
    return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP;
}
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

ZResult ZSocket::checkBatch(const DatagramSlice* datagrams, uint32_t count, ZSocketEndpoint* destination) {
    if (!destination || (!datagrams && count > 0))
        return kZErrInvalidArguments;
    for (uint32_t i = 0; i < count; ++i) {
        if (!datagrams[i].bytes && datagrams[i].length > 0)
            return kZErrInvalidArguments;
    }
    return kZOK;
}

ZResult ZSocket::sendBatchTo(const DatagramSlice* datagrams, uint32_t count, ZSocketEndpoint* destination,
                             uint32_t& sent) {
    sent = 0;
    ZResult checked = checkBatch(datagrams, count, destination);
    if (checked.failed())
        return checked;
    const int descriptor = nativeHandle();
    if (descriptor >= 0)
        return sendBatchOnDescriptor(descriptor, datagrams, count, destination, sent);
    // Not a system socket: its own write decides.
    for (; sent < count; ++sent) {
        ZResult result = sendTo(datagrams[sent].bytes, datagrams[sent].length, 0, destination);
        if (result.failed())
            return result;
    }
    return kZOK;
}

ZResult ZSocket::sendBatchOnDescriptor(int descriptor, const DatagramSlice* datagrams, uint32_t count,
                                       ZSocketEndpoint* destination, uint32_t& sent) {
    sent = 0;
    ZRef<ZData> address = destination->sockaddrData();
    if (!address || address->length() > sizeof(sockaddr_storage))
        return kZErrFail;
    sockaddr_storage to{};
    std::memcpy(&to, address->bytes(), address->length());
    const socklen_t toLength = static_cast<socklen_t>(address->length());

    uint64_t bytes = 0;
    ZResult result = kZOK;
    while (sent < count) {
        // The system refuses a datagram above 64 KiB; refused here without
        // calling it, and nothing after it is tried.
        if (datagrams[sent].length > kMaximumDatagram) {
            result = kZErrFail;
            break;
        }
        const bool isSegmenting = !m_isSegmentingRefused.load(std::memory_order_relaxed);
        iovec pieces[kBatchDatagramLimit];
        mmsghdr messages[kBatchLimit];
        uint32_t runs[kBatchLimit];  // datagrams per message
        alignas(cmsghdr) char controls[kBatchLimit][CMSG_SPACE(sizeof(uint16_t))];
        uint32_t n = 0;
        uint32_t used = 0;  // datagrams taken into messages
        while (n < kBatchLimit && sent + used < count && used < kBatchDatagramLimit &&
               datagrams[sent + used].length <= kMaximumDatagram) {
            const uint64_t size = datagrams[sent + used].length;
            // A run of non-empty datagrams of one size goes as one message.
            uint32_t run = 1;
            if (isSegmenting && size > 0) {
                while (run < kMaximumSegments && used + run < kBatchDatagramLimit && sent + used + run < count &&
                       datagrams[sent + used + run].length == size && (run + 1) * size <= kMaximumSegmentedBytes)
                    ++run;
            }
            for (uint32_t i = 0; i < run; ++i) {
                pieces[used + i].iov_base = const_cast<void*>(datagrams[sent + used + i].bytes);
                pieces[used + i].iov_len = static_cast<size_t>(size);
            }
            std::memset(&messages[n], 0, sizeof(messages[n]));
            messages[n].msg_hdr.msg_name = &to;
            messages[n].msg_hdr.msg_namelen = toLength;
            messages[n].msg_hdr.msg_iov = &pieces[used];
            messages[n].msg_hdr.msg_iovlen = run;
            if (run > 1) {
                std::memset(controls[n], 0, sizeof(controls[n]));
                messages[n].msg_hdr.msg_control = controls[n];
                messages[n].msg_hdr.msg_controllen = sizeof(controls[n]);
                cmsghdr* control = CMSG_FIRSTHDR(&messages[n].msg_hdr);
                control->cmsg_level = SOL_UDP;
                control->cmsg_type = UDP_SEGMENT;
                control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const uint16_t segment = static_cast<uint16_t>(size);
                std::memcpy(CMSG_DATA(control), &segment, sizeof(segment));
            }
            runs[n] = run;
            used += run;
            ++n;
        }
        int done;
        do {
            done = ::sendmmsg(descriptor, messages, n, MSG_NOSIGNAL);
        } while (done < 0 && errno == EINTR);
        if (done < 0) {
            const int err = errno;
            if (runs[0] > 1 && isSegmentingRefusal(err)) {
                // Nothing went: the same datagrams go again one message each.
                m_isSegmentingRefused.store(true, std::memory_order_relaxed);
                continue;
            }
            result = err == EAGAIN || err == EWOULDBLOCK ? ZResult(kZErrInProgress) : ZResultFromErrno(err);
            break;
        }
        for (int i = 0; i < done; ++i) {
            // A datagram goes out whole or not at all; a message's datagrams
            // are all of one size.
            if (messages[i].msg_len != runs[i] * messages[i].msg_hdr.msg_iov[0].iov_len) {
                result = kZErrFail;
                break;
            }
            bytes += messages[i].msg_len;
            sent += runs[i];
        }
        if (result.failed())
            break;
        // Fewer than asked: the next call reports why the next one failed.
    }
    if (bytes > 0)
        addBytesWritten(bytes);
    return result;
}
