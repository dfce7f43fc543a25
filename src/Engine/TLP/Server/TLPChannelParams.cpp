#include "Engine/TLP/Server/TLPChannelParams.h"

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPChannelParams);

ZRef<TLPChannelParams> TLPChannelParams::create(TLPServerParams* serverParams, int64_t channel,
                                                TLPTransportSrc* source, TLPTransportDest* destination,
                                                ZRunLoop* runLoop) {
    ZRef<TLPChannelParams> params(new TLPChannelParams);
    params->m_serverParams.reset(serverParams);
    params->m_channel = channel;
    params->m_source.reset(source);
    params->m_destination.reset(destination);
    params->m_runLoop.reset(runLoop);
    return params;
}

TLPChannelParams::~TLPChannelParams() = default;

void* TLPChannelParams::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPChannelParams, ZObject>(this, name);
}
