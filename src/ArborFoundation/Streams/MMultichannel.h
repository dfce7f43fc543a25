// The interfaces of a transport that carries numbered channels over one link:
// the protocol's own multichannel writer, or a socket that has channels of its
// own (the reliable UDP socket). The protocol asks a socket for them through
// conformsTo and uses them directly when it offers them.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZOutputStream;

// The receiving side.
class MMultichannelSource : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Stream bytes of one channel, in order: up to capacity bytes of the
    // channel whose bytes come first; the channel and the count go out.
    // kZErrEmpty when nothing is readable.
    virtual ZResult readPacket(uint32_t& channel, void* buffer, uint64_t capacity, uint64_t& length) = 0;
    // The next complete best-effort message with its channel; flags is 0.
    // kZErrEmpty when none is complete.
    virtual ZResult readMessage(uint32_t& channel, uint32_t& flags, ZRef<ZData>& data) = 0;

protected:
    ~MMultichannelSource() override = default;
};

// The sending side.
class MMultichannelDest : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The reliable output stream of a channel, created on first use; null
    // when it cannot be made.
    virtual ZRef<ZOutputStream> outputStreamForChannel(uint32_t channel) = 0;
    // Sends one best-effort message on the channel; kZErrFail when the
    // transport has no messages.
    virtual ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length, uint32_t flags) = 0;

protected:
    ~MMultichannelDest() override = default;
};

// What a transport knows of its link.
struct ZNetworkRateInfo {
    int64_t rtt = 0;      // smoothed round-trip time, microseconds (0: no sample yet)
    int64_t rate = 0;     // estimated throughput, bytes per second (0: unknown)
    int64_t pending = 0;  // bytes queued and not yet written
    int64_t time = 0;     // ZMonotonicMicroseconds when the record was made
};

class MNetworkRateInfo : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZNetworkRateInfo networkRateInfo() = 0;

protected:
    ~MNetworkRateInfo() override = default;
};
