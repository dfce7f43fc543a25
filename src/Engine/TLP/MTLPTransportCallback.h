// MTLPTransportCallback: whoever serves a channel (a module, a half of the
// user proxy) receives the channel's bytes through it.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class MTLPTransportCallback : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Bytes that arrived for the channel, in arrival order; called on the
    // receiving half's reader thread without its lock. The bytes are
    // borrowed for the call.
    virtual void receiveData(int64_t channel, const void* bytes, uint64_t length) = 0;
    // The channel went away.
    virtual void channelClosed() = 0;

protected:
    ~MTLPTransportCallback() override = default;
};
