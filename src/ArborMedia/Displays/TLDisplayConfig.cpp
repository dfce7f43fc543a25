#include "ArborMedia/Displays/TLDisplayConfig.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayMode.h"

Z_DEFINE_CLASS_NAME(TLDisplayConfig);

ZRef<TLDisplayConfig> TLDisplayConfig::config() { return ZRef<TLDisplayConfig>(new TLDisplayConfig()); }

TLDisplayConfig::~TLDisplayConfig() = default;

void* TLDisplayConfig::conformsTo(ZClassName name) {
    return ZConformsToChain<TLDisplayConfig, ZObject>(this, name);
}

bool TLDisplayConfig::isEqual(const ZObject* other) const {
    const TLDisplayConfig* config = other ? ZConformsTo<TLDisplayConfig>(const_cast<ZObject*>(other)) : nullptr;
    if (!config)
        return false;
    if (config->m_displays.size() != m_displays.size())
        return false;
    for (size_t i = 0; i < m_displays.size(); ++i) {
        // Displays compare by identity.
        if (config->m_displays[i].get() != m_displays[i].get())
            return false;
    }
    return config->m_physicalRect == m_physicalRect && config->m_logicalRect == m_logicalRect &&
           config->m_mainDisplayId == m_mainDisplayId;
}

ZRef<ZString> TLDisplayConfig::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat(
        "<TLDisplayConfig main %x phys %d:%d %dx%d log %d:%d %dx%d\n", m_mainDisplayId,
        static_cast<int>(m_physicalRect.x), static_cast<int>(m_physicalRect.y),
        static_cast<int>(m_physicalRect.width), static_cast<int>(m_physicalRect.height),
        static_cast<int>(m_logicalRect.x), static_cast<int>(m_logicalRect.y), static_cast<int>(m_logicalRect.width),
        static_cast<int>(m_logicalRect.height));
    for (const ZRef<TLDisplayInfo>& display : m_displays)
        text->appendString(display->description().get());
    text->appendFormat(">");
    return ZRef<ZString>(text.get());
}

ZIntRect TLDisplayConfig::rectOfDisplay(uint32_t displayId) const {
    ZRef<TLDisplayInfo> display = displayWithId(displayId);
    return display ? display->physicalRect() : ZIntRect{};
}

ZRef<ZMutableArray> TLDisplayConfig::displays() const {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const ZRef<TLDisplayInfo>& display : m_displays) {
        // Appending to a fresh array fails only without memory; the caller
        // then sees fewer displays.
        (void)array->addObject(display.get());
    }
    return array;
}

ZRef<TLDisplayInfo> TLDisplayConfig::displayWithId(uint32_t displayId) const {
    for (const ZRef<TLDisplayInfo>& display : m_displays) {
        if (display->displayId() == displayId)
            return display;
    }
    return {};
}

ZRef<TLDisplayMode> TLDisplayConfig::modeOfDisplay(uint32_t displayId, uint32_t modeId) const {
    ZRef<TLDisplayInfo> display = displayWithId(displayId);
    return display ? display->modeWithId(modeId) : ZRef<TLDisplayMode>();
}

ZResult TLDisplayConfig::logicalPointFromPhysical(ZIntPoint& point) const {
    for (const ZRef<TLDisplayInfo>& display : m_displays) {
        const ZIntRect physical = display->physicalRect();
        if (!ZIntRectContainsPoint(physical, point))
            continue;
        int64_t dx = point.x - physical.x;
        int64_t dy = point.y - physical.y;
        if (display->isDoubleScale()) {
            dx /= 2;
            dy /= 2;
        }
        const ZIntRect logical = display->logicalRect();
        point = ZMakeIntPoint(logical.x + dx, logical.y + dy);
        return kZOK;
    }
    return kZErrFail;
}

ZResult TLDisplayConfig::logicalPointOnDisplay(ZPoint& point, uint32_t displayId) const {
    ZRef<TLDisplayInfo> display = displayWithId(displayId);
    if (!display)
        return kZErrFail;
    point = display->toLogicalPoint(point);
    return kZOK;
}

ZResult TLDisplayConfig::screenPointForDisplay(ZPoint& point, uint32_t displayId) const {
    ZRef<TLDisplayInfo> display = displayWithId(displayId);
    if (!display)
        return kZErrFail;
    // The screen's origin is the root window's, (0, 0).
    const ZIntRect logical = display->logicalRect();
    point = ZMakePoint(static_cast<double>(logical.x) + point.x, static_cast<double>(logical.y) + point.y);
    return kZOK;
}

void TLDisplayConfig::fillWithMonitors(const std::vector<TLMonitorDescription>& monitors) {
    m_displays.clear();
    m_mainDisplayId = 0;
    ZIntRect bounds{};
    for (const TLMonitorDescription& monitor : monitors) {
        TLDisplayModeList modes;
        uint32_t currentModeId = kTLNoCurrentMode;
        for (const ZRef<TLDisplayMode>& mode : monitor.modes) {
            if (mode->modeId() == monitor.currentModeId)
                currentModeId = mode->modeId();
            TLAddDisplayMode(modes, mode, currentModeId);
        }
        if (modes.empty()) {
            const ZIntSize size = ZMakeIntSize(monitor.rect.width, monitor.rect.height);
            modes.push_back(TLDisplayMode::modeWithId(0, size, size, 0, 0, 1.0, /*isInterlaced=*/false));
            currentModeId = 0;
        }
        m_displays.push_back(
            TLDisplayInfo::displayWithId(monitor.displayId, monitor.rect, monitor.rect, std::move(modes), currentModeId));
        if (monitor.rect.x == 0 && monitor.rect.y == 0)
            m_mainDisplayId = monitor.displayId;
        bounds = ZIntRectUnion(bounds, monitor.rect);
    }
    m_physicalRect = bounds;
    m_logicalRect = bounds;
}
