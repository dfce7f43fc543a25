// TLPChannelParams: what a channel module receives when it starts on a
// channel. Immutable after creation; any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLPServerParams;
class TLPTransportDest;
class TLPTransportSrc;
class ZRunLoop;

class TLPChannelParams : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Every object is retained; any may be null.
    static ZRef<TLPChannelParams> create(TLPServerParams* serverParams, int64_t channel, TLPTransportSrc* source,
                                         TLPTransportDest* destination, ZRunLoop* runLoop);
    void* conformsTo(ZClassName name) override;

    TLPServerParams* serverParams() const { return m_serverParams.get(); }
    int64_t channel() const { return m_channel; }
    TLPTransportSrc* transportSource() const { return m_source.get(); }
    // A module takes its output stream from here (the multichannel
    // destination's stream for its channel).
    TLPTransportDest* transportDestination() const { return m_destination.get(); }
    ZRunLoop* runLoop() const { return m_runLoop.get(); }

protected:
    TLPChannelParams() = default;
    ~TLPChannelParams() override;

private:
    ZRef<TLPServerParams> m_serverParams;
    int64_t m_channel = 0;
    ZRef<TLPTransportSrc> m_source;
    ZRef<TLPTransportDest> m_destination;
    ZRef<ZRunLoop> m_runLoop;
};
