#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPServerUserProxyU2R);

namespace {
constexpr char kTag[] = "TLPServerUserProxy";

// The viewer link's output stream of the channel, or null.
ZRef<ZOutputStream> viewerStream(TLPTransportDest* destination, int64_t channel) {
    if (!destination || channel <= 0 || channel > INT32_MAX)
        return nullptr;
    ZRef<MMultichannelDest> multichannel = destination->multichannelDest();
    return multichannel ? multichannel->outputStreamForChannel(static_cast<uint32_t>(channel)) : nullptr;
}
}  // namespace

ZRef<TLPServerUserProxyU2R> TLPServerUserProxyU2R::create(TLPTransportSrc* agentSource,
                                                          TLPTransportDest* viewerDestination) {
    ZRef<TLPServerUserProxyU2R> half(new TLPServerUserProxyU2R);
    half->m_agentSource.reset(agentSource);
    half->m_viewerDestination.reset(viewerDestination);
    if (agentSource) {
        TLPServerUserProxyU2R* self = half.get();
        agentSource->addListener(TLPTransportSrcList::kRecords,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::recordReceived));
        agentSource->addListener(TLPTransportSrcList::kNetInfoRequest,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::netInfoRequested));
        agentSource->addListener(TLPTransportSrcList::kAuthResult,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::authResultReceived));
        agentSource->addListener(TLPTransportSrcList::kChannelPriority,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::channelPriorityReceived));
        agentSource->addListener(TLPTransportSrcList::kSASRequest,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::sasRequested));
        agentSource->addListener(TLPTransportSrcList::kCurtainMode,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::curtainModeRequested));
        agentSource->addListener(TLPTransportSrcList::kCurtainQuery,
                                 ZSelector::createWithMethod(self, &TLPServerUserProxyU2R::curtainQueried));
    }
    return half;
}

TLPServerUserProxyU2R::~TLPServerUserProxyU2R() = default;

void* TLPServerUserProxyU2R::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerUserProxyU2R, ZObject, MTLPTransportCallback>(this, name);
}

void TLPServerUserProxyU2R::removeObserversForTarget(const MObject* target) {
    for (ZCallbackList* list : {&netInfoRequestObservers, &authResultObservers, &sasObservers,
                                &curtainModeObservers, &curtainQueryObservers, &failureObservers})
        list->removeCallbacksForTarget(target);
}

void TLPServerUserProxyU2R::detach() {
    ZRef<TLPTransportSrc> source;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        source = std::move(m_agentSource);
        m_viewerDestination = nullptr;
    }
    if (source) {
        source->removeListenersForTarget(this);
        source->removeHandler(this);
    }
}

ZRef<TLPTransportDest> TLPServerUserProxyU2R::viewerDestination() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_viewerDestination;
}

void TLPServerUserProxyU2R::receiveData(int64_t channel, const void* bytes, uint64_t length) {
    // The write waits while the viewer's channel is full: it is made with
    // the lock released, so that detach never waits for the viewer. The
    // agent link's one reader keeps the bytes in order.
    ZRef<ZOutputStream> stream = viewerStream(viewerDestination().get(), channel);
    if (!stream || length == 0)
        return;
    if (ZResult result = stream->write(bytes, length); result.failed())
        failureObservers.fire(result);
}

void TLPServerUserProxyU2R::recordReceived(uint32_t code, ZData* body) {
    ZRef<TLPTransportDest> destination = viewerDestination();
    if (!destination)
        return;
    if (ZResult result =
            destination->sendChannelData(code, body ? body->bytes() : nullptr, body ? body->length() : 0);
        result.failed())
        failureObservers.fire(result);
}

void TLPServerUserProxyU2R::netInfoRequested(int64_t interval) {
    ZLog(kTag, this, kZLogDebug, "netinfo request from user");
    netInfoRequestObservers.fire(interval);
}

void TLPServerUserProxyU2R::authResultReceived(int32_t result) {
    authResultObservers.fire(result);
}

void TLPServerUserProxyU2R::channelPriorityReceived(int64_t channel, uint8_t priority) {
    ZLog(kTag, this, kZLogDebug, "user sets channel %lld priority to %d", static_cast<long long>(channel), priority);
    ZRef<ZOutputStream> stream = viewerStream(viewerDestination().get(), channel);
    if (MStreamPriority* priorityStream = stream ? ZConformsTo<MStreamPriority>(stream.get()) : nullptr) {
        ZLog(kTag, this, kZLogDebug, "set stream priority");
        priorityStream->setPriority(priority);
    }
}

void TLPServerUserProxyU2R::sasRequested() {
    sasObservers.fire();
}

void TLPServerUserProxyU2R::curtainModeRequested(bool isSet, ZString* message) {
    curtainModeObservers.fire(isSet, message);
}

void TLPServerUserProxyU2R::curtainQueried() {
    curtainQueryObservers.fire();
}
