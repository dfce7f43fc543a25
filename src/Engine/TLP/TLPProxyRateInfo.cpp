#include "Engine/TLP/TLPProxyRateInfo.h"

Z_DEFINE_CLASS_NAME(TLPProxyRateInfo);

ZRef<TLPProxyRateInfo> TLPProxyRateInfo::create() { return ZRef<TLPProxyRateInfo>(new TLPProxyRateInfo); }

void* TLPProxyRateInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPProxyRateInfo, ZObject, MNetworkRateInfo>(this, name);
}

ZNetworkRateInfo TLPProxyRateInfo::networkRateInfo() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_info;
}

void TLPProxyRateInfo::setValues(int64_t rtt, int64_t rate, int64_t pending, int64_t time) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info = ZNetworkRateInfo{rtt, rate, pending, time};
}
