// TLPProxyRateInfo: the network values the peer reports in NetInfo packets
// {rtt, rate, pending} with the time they arrived, as a network rate source.
// Any thread; m_lock guards the record.
#pragma once

#include <mutex>

#include "ArborFoundation/Streams/MMultichannel.h"

class TLPProxyRateInfo : public ZObject, public MNetworkRateInfo {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPProxyRateInfo> create();
    void* conformsTo(ZClassName name) override;

    // All four start at 0.
    ZNetworkRateInfo networkRateInfo() override;
    void setValues(int64_t rtt, int64_t rate, int64_t pending, int64_t time);

protected:
    TLPProxyRateInfo() = default;
    ~TLPProxyRateInfo() override = default;

private:
    std::mutex m_lock;
    ZNetworkRateInfo m_info;
};
