#include "Engine/TLP/Video/TLPVideoInProxy.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"

Z_DEFINE_CLASS_NAME(TLPVideoInProxy);

namespace {
constexpr char kTag[] = "TLPVideoInProxy";
}

TLPVideoInProxy::~TLPVideoInProxy() = default;

ZRef<TLPVideoInProxy> TLPVideoInProxy::createWithEvent(ZWaitHandle* serverEvent) {
    ZRef<TLPVideoInProxy> proxy(new TLPVideoInProxy());
    proxy->m_serverEvent.reset(serverEvent);
    return proxy;
}

void* TLPVideoInProxy::conformsTo(ZClassName name) { return ZConformsToChain<TLPVideoInProxy, ZObject>(this, name); }

void TLPVideoInProxy::signalUnlocking(Guard& guard) {
    // The event is taken under the lock and signalled after it: the video
    // thread, woken, finds the proxy free when it reads it. A detach that
    // comes between the two lets this one signal go out after it returns,
    // which is safe: the reference taken here keeps the event alive, and the
    // wake event is manual-reset and only a hint (the video thread looks at
    // its state after every wake and waits again when there is nothing to
    // do), so the late signal acts as one given just before the detach.
    ZRef<ZWaitHandle> event = m_serverEvent;
    guard.unlock();
    if (event)
        event->signal();
}

void TLPVideoInProxy::videoInHasSample() {
    Guard guard(m_lock);
    signalUnlocking(guard);
}

void TLPVideoInProxy::videoInDidFail(ZObject*, int64_t code, ZObject* error) {
    ZLog(kTag, this, kZLogWarn, "video in fail %d", static_cast<int>(code));
    Guard guard(m_lock);
    m_failure = static_cast<int32_t>(code);
    m_error.reset(error);
    signalUnlocking(guard);
}

void TLPVideoInProxy::videoInDidReportLogonError(int64_t code) {
    ZLog(kTag, this, kZLogWarn, "video in logon error %d", static_cast<int>(code));
    Guard guard(m_lock);
    m_logonError = static_cast<int32_t>(code);
    signalUnlocking(guard);
}

void TLPVideoInProxy::readState(int32_t& failure, ZRef<ZObject>& error, int32_t& logonError) {
    std::lock_guard<std::mutex> guard(m_lock);
    failure = m_failure;
    error = m_error;
    logonError = m_logonError;
    m_logonError = 0;
}

void TLPVideoInProxy::detach() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_serverEvent.reset();
}
