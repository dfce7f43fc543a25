// TLPTransportChannelInfo: one entry of the receiving half's channel table:
// the channel, its handler and the parameters it was registered with.
// Immutable after creation; any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class MTLPTransportCallback;

class TLPTransportChannelInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Handler and parameters are retained; either may be null.
    static ZRef<TLPTransportChannelInfo> create(int64_t channel, MTLPTransportCallback* handler, MObject* parameters);
    void* conformsTo(ZClassName name) override;

    int64_t channel() const { return m_channel; }
    MTLPTransportCallback* handler() const { return m_handler.get(); }
    MObject* parameters() const { return m_parameters.get(); }

protected:
    TLPTransportChannelInfo() = default;
    ~TLPTransportChannelInfo() override;

private:
    int64_t m_channel = 0;
    ZRef<MTLPTransportCallback> m_handler;
    ZRef<MObject> m_parameters;
};
