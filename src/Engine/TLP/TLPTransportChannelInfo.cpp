#include "Engine/TLP/TLPTransportChannelInfo.h"

#include "Engine/TLP/MTLPTransportCallback.h"

Z_DEFINE_CLASS_NAME(TLPTransportChannelInfo);

ZRef<TLPTransportChannelInfo> TLPTransportChannelInfo::create(int64_t channel, MTLPTransportCallback* handler,
                                                              MObject* parameters) {
    ZRef<TLPTransportChannelInfo> info(new TLPTransportChannelInfo);
    info->m_channel = channel;
    info->m_handler.reset(handler);
    info->m_parameters.reset(parameters);
    return info;
}

TLPTransportChannelInfo::~TLPTransportChannelInfo() = default;

void* TLPTransportChannelInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPTransportChannelInfo, ZObject>(this, name);
}
