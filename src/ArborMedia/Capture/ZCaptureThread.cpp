#include "ArborMedia/Capture/ZCaptureThread.h"

#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"

Z_DEFINE_CLASS_NAME(ZCaptureThread);

ZCaptureThread::ZCaptureThread(ZRef<TLDisplayManager> displayManager) : m_displayManager(std::move(displayManager)) {}

ZCaptureThread::~ZCaptureThread() = default;

void* ZCaptureThread::conformsTo(ZClassName name) {
    return ZConformsToChain<ZCaptureThread, ZObject>(this, name);
}

ZResult ZCaptureThread::reset() { return kZErrNotImplemented; }

int64_t ZCaptureThread::generation() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generation;
}

void ZCaptureThread::raiseGenerationLocked() {
    // Unsigned arithmetic: the step after the largest value wraps instead of
    // overflowing.
    m_generation = static_cast<int64_t>(static_cast<uint64_t>(m_generation) + 1);
    if (m_generation == 0)
        m_generation = 1;
}

ZIntRect ZCaptureThread::configurationRect() const {
    if (!m_displayManager)
        return ZIntRect{};
    ZRef<TLDisplayConfig> config = m_displayManager->currentConfig();
    return config ? config->physicalRect() : ZIntRect{};
}
