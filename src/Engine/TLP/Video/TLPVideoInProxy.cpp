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

void TLPVideoInProxy::signalLocked() {
    if (m_serverEvent)
        m_serverEvent->signal();
}

void TLPVideoInProxy::videoInHasSample() {
    std::lock_guard<std::mutex> guard(m_lock);
    signalLocked();
}

void TLPVideoInProxy::videoInDidFail(ZObject*, int64_t code, ZObject* error) {
    ZLog(kTag, this, kZLogWarn, "video in fail %d", static_cast<int>(code));
    std::lock_guard<std::mutex> guard(m_lock);
    m_failure = static_cast<int32_t>(code);
    m_error.reset(error);
    signalLocked();
}

void TLPVideoInProxy::videoInDidReportLogonError(int64_t code) {
    ZLog(kTag, this, kZLogWarn, "video in logon error %d", static_cast<int>(code));
    std::lock_guard<std::mutex> guard(m_lock);
    m_logonError = static_cast<int32_t>(code);
    signalLocked();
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
