#include "ArborMedia/Capture/ZDDManager.h"

#include <algorithm>
#include <utility>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborMedia/Capture/ZDDProcessor.h"
#include "ArborMedia/Capture/ZDesktopDuplication.h"
#include "ArborMedia/Capture/ZVideoInDD.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"

Z_DEFINE_CLASS_NAME(ZDDManager);
Z_REGISTER_CLASS(ZDDManager, &ZDDManager::create);

namespace {

constexpr const char* kLogTag = "DDManager";

ZRef<ZDesktopDuplication> registeredDuplication() { return ZCreateInstance<ZDesktopDuplication>(); }

ZIntRect configuredDisplayRect(uint32_t displayId) {
    ZRef<TLDisplayManager> displays = TLDisplayManager::create();
    ZRef<TLDisplayConfig> config = displays ? displays->currentConfig() : ZRef<TLDisplayConfig>();
    return config ? config->rectOfDisplay(displayId) : ZIntRect{};
}

}  // namespace

ZRef<ZObject> ZDDManager::create() {
    return ZRef<ZObject>(managerWithFactory(nullptr, nullptr, nullptr).get());
}

ZRef<ZDDManager> ZDDManager::sharedManager() { return ZSharedInstance<ZDDManager>(); }

ZRef<ZDDManager> ZDDManager::managerWithFactory(DuplicationFactory factory, DisplayFinder displays, Clock clock) {
    return ZRef<ZDDManager>(new ZDDManager(factory ? factory : &registeredDuplication,
                                           displays ? displays : &configuredDisplayRect,
                                           clock ? clock : &ZMonotonicNanoseconds));
}

ZDDManager::ZDDManager(DuplicationFactory factory, DisplayFinder displays, Clock clock)
    : m_factory(factory), m_displays(displays), m_clock(clock) {
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
    ZRef<ZDesktopDuplication> probe = m_factory();
    m_isAvailable = probe && probe->isAvailable();
    if (!m_isAvailable)
        ZLog(kLogTag, this, kZLogInfo, "DD is not available: the display lacks damage reports.");
}

ZDDManager::~ZDDManager() = default;

void* ZDDManager::conformsTo(ZClassName name) { return ZConformsToChain<ZDDManager, ZObject>(this, name); }

ZIntRect ZDDManager::displayRect(uint32_t displayId) const { return m_displays(displayId); }

ZRef<ZDDProcessor> ZDDManager::processorForDisplay(uint32_t displayId) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_processors.find(displayId);
    return found == m_processors.end() ? ZRef<ZDDProcessor>() : found->second;
}

ZResult ZDDManager::addConsumer(ZVideoInDD* videoIn, uint32_t displayId) {
    if (!videoIn || !m_isAvailable)
        return kZErrFail;
    ZRef<ZDDProcessor> running;
    ZRef<ZDDProcessor> started;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<ZRef<ZVideoInDD>>& consumers = m_consumers[displayId];
        auto processor = m_processors.find(displayId);
        if (!consumers.empty() && processor != m_processors.end()) {
            running = processor->second;
        } else if (processor == m_processors.end()) {
            const ZIntRect rect = m_displays(displayId);
            started = ZDDProcessor::processor(displayId, rect, m_factory(), m_clock);
            if (!started)
                return kZErrFail;
            m_processors[displayId] = started;
        }
        if (std::none_of(consumers.begin(), consumers.end(),
                         [videoIn](const ZRef<ZVideoInDD>& c) { return c.get() == videoIn; }))
            consumers.push_back(ZRef<ZVideoInDD>(videoIn));
    }
    if (started && started->start(ZRef<ZDDManager>(this)).failed()) {
        removeConsumer(videoIn, displayId);
        return kZErrFail;
    }
    if (running) {
        // A late subscriber gets the last frame now instead of at the next
        // change.
        ZDDFrameDescription description;
        ZDDCursorImage cursor;
        bool isActive = false;
        if (running->lastFrame(description, cursor, isActive)) {
            ZLog(kLogTag, this, kZLogInfo, "sending last received texture (ts [%lld]) to {%p}.",
                 static_cast<long long>(description.timestamp), static_cast<void*>(videoIn));
            ZRef<ZRegion> none = ZRegion::region();
            // A failure here shows when the next frame arrives.
            (void)videoIn->processFrame(running->sharedFrame().get(), &description, none.get(), &cursor, isActive);
        }
    }
    return kZOK;
}

void ZDDManager::removeConsumer(ZVideoInDD* videoIn, uint32_t displayId) {
    if (!videoIn || !m_isAvailable)
        return;
    ZRef<ZDDProcessor> stopped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto consumers = m_consumers.find(displayId);
        if (consumers == m_consumers.end())
            return;
        // Compared by address: a source leaving from its destructor must
        // not be retained again.
        std::erase_if(consumers->second, [videoIn](const ZRef<ZVideoInDD>& c) { return c.get() == videoIn; });
        auto processor = m_processors.find(displayId);
        if (consumers->second.empty() && processor != m_processors.end()) {
            stopped = std::move(processor->second);
            m_processors.erase(processor);
        }
    }
    if (stopped)
        stopped->stop();
}

void ZDDManager::processorDidReceiveFrame(ZDDProcessor* processor, bool isNewImage, bool isShapeUpdated,
                                          bool isPositionUpdated) {
    if (!processor) {
        ZLog(kLogTag, this, kZLogWarn, "processorDidReceiveFrame: empty processor callback.");
        return;
    }
    std::vector<ZRef<ZVideoInDD>> consumers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint32_t displayId = processor->displayId();
        auto found = m_processors.find(displayId);
        if (found == m_processors.end() || found->second.get() != processor) {
            ZLog(kLogTag, this, kZLogWarn, "can't find output for processor {%p}.", static_cast<void*>(processor));
            return;
        }
        consumers = m_consumers[displayId];
    }
    const ZDDFrameDescription description = processor->frameDescription();
    ZRef<ZRegion> region = processor->changedRegion();
    ZRef<ZDDSharedFrame> frame = processor->sharedFrame();
    ZDDCursorImage cursor;
    if (isShapeUpdated)
        cursor = processor->cursor();
    const bool isCursor = isShapeUpdated || isPositionUpdated;
    const bool isActive = processor->isDuplicationActive();
    for (const ZRef<ZVideoInDD>& consumer : consumers) {
        const ZResult result = consumer->processFrame(isNewImage ? frame.get() : nullptr,
                                                      isNewImage ? &description : nullptr,
                                                      isNewImage ? region.get() : nullptr,
                                                      isCursor ? &cursor : nullptr, isActive);
        if (result.failed())
            consumer->failWithCode(result.code());
    }
}

void ZDDManager::processorDidFail(ZDDProcessor* processor, uint32_t displayId, int32_t code) {
    ZRef<ZDDProcessor> stopped;
    std::vector<ZRef<ZVideoInDD>> consumers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_processors.find(displayId);
        if (found == m_processors.end() || found->second.get() != processor)
            return;
        stopped = std::move(found->second);
        m_processors.erase(found);
        auto subscribed = m_consumers.find(displayId);
        if (subscribed != m_consumers.end()) {
            consumers = std::move(subscribed->second);
            m_consumers.erase(subscribed);
        }
    }
    // Called on the failing processor's own thread, which is ending: it is
    // only forgotten here, never cancelled from inside itself.
    stopped = nullptr;
    for (const ZRef<ZVideoInDD>& consumer : consumers)
        consumer->failWithCode(code);
}
