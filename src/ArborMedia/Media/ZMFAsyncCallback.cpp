#include "ArborMedia/Media/ZMFAsyncCallback.h"

#include <chrono>

#include "ArborFoundation/Logging/ZLog.h"

Z_DEFINE_CLASS_NAME(ZMFAsyncCallback);

namespace {
constexpr char kTag[] = "MFH264Encoder";
}

ZRef<ZMFAsyncCallback> ZMFAsyncCallback::create(ZMFTransform* generator) {
    return ZRef<ZMFAsyncCallback>(new ZMFAsyncCallback(generator));
}

ZMFAsyncCallback::ZMFAsyncCallback(ZMFTransform* generator) : m_generator(generator) {}
ZMFAsyncCallback::~ZMFAsyncCallback() = default;

void* ZMFAsyncCallback::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMFAsyncCallback, ZObject, MMFAsyncCallback>(this, name);
}

void ZMFAsyncCallback::invoke() {
    ZRef<ZMFTransform> generator;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        generator = m_generator;
    }
    if (!generator)
        return;
    uint32_t type = 0;
    ZMFStatus status = kZMFOK;
    const ZMFStatus taken = generator->endGetEvent(&type, &status);
    std::lock_guard<std::mutex> hold(m_lock);
    if (ZMFFailed(taken)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAsyncCallback::Invoke -> EndGetEvent with code [0x%x].",
             static_cast<unsigned>(taken));
        m_hasFailed = true;
        m_isWakeSignalled = true;
        m_wake.notify_all();
        return;
    }
    if (ZMFFailed(status))
        ZLog(kTag, this, kZLogWarn, "event result: 0x%x, type %d.", static_cast<unsigned>(status), static_cast<int>(type));
    if (type == kZMFEventNeedInput) {
        m_needInput.fetch_add(1);
    } else if (type == kZMFEventHaveOutput) {
        m_haveOutput.fetch_add(1);
    } else if (type == kZMFEventError || type == kZMFEventNonFatalError) {
        ZLog(kTag, this, kZLogWarn, "error occured, type %d.", static_cast<int>(type));
        m_hasFailed = true;
    } else {
        ZLog(kTag, this, kZLogDebug, "unknown type %d.", static_cast<int>(type));
        m_hasFailed = true;
    }
    m_isWakeSignalled = true;
    m_wake.notify_all();
    // The next request; the generator was stopped when m_generator is gone.
    if (!m_generator)
        return;
    const ZMFStatus next = m_generator->beginGetEvent(this);
    if (ZMFFailed(next)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAsyncCallback::Invoke -> BeginGetEvent with code [0x%x].",
             static_cast<unsigned>(next));
        m_hasFailed = true;
    }
}

ZMFStatus ZMFAsyncCallback::begin() {
    ZRef<ZMFTransform> generator;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        generator = m_generator;
    }
    return generator ? generator->beginGetEvent(this) : kZMFShutdown;
}

ZResult ZMFAsyncCallback::waitWake(double seconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool fired = m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_isWakeSignalled; });
    m_isWakeSignalled = false;
    return fired ? ZResult(kZOK) : ZResult(kZErrTimeout);
}

void ZMFAsyncCallback::signalWake() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_isWakeSignalled = true;
    m_wake.notify_all();
}

bool ZMFAsyncCallback::hasFailed() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_hasFailed;
}

void ZMFAsyncCallback::stop() {
    ZRef<ZMFTransform> generator;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        generator = std::move(m_generator);
    }
}
