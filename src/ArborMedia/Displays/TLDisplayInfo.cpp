#include "ArborMedia/Displays/TLDisplayInfo.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayMode.h"

Z_DEFINE_CLASS_NAME(TLDisplayInfo);

ZRef<TLDisplayInfo> TLDisplayInfo::displayWithId(uint32_t displayId, ZIntRect physicalRect, ZIntRect logicalRect,
                                                 TLDisplayModeList modes, uint32_t currentModeId) {
    ZRef<TLDisplayInfo> display(new TLDisplayInfo());
    display->m_displayId = displayId;
    display->m_physicalRect = physicalRect;
    display->m_logicalRect = logicalRect;
    display->m_modes = std::move(modes);
    display->m_currentModeId = currentModeId;
    return display;
}

TLDisplayInfo::~TLDisplayInfo() = default;

void* TLDisplayInfo::conformsTo(ZClassName name) { return ZConformsToChain<TLDisplayInfo, ZObject>(this, name); }

ZRef<ZString> TLDisplayInfo::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat(
        "<ZDisplayInfo %x: cm %x phys %dx%d:%dx%d log %dx%d:%dx%d\n", m_displayId, m_currentModeId,
        static_cast<int>(m_physicalRect.x), static_cast<int>(m_physicalRect.y),
        static_cast<int>(m_physicalRect.width), static_cast<int>(m_physicalRect.height),
        static_cast<int>(m_logicalRect.x), static_cast<int>(m_logicalRect.y), static_cast<int>(m_logicalRect.width),
        static_cast<int>(m_logicalRect.height));
    for (const ZRef<TLDisplayMode>& mode : m_modes)
        text->appendString(mode->description().get());
    text->appendFormat(">");
    return ZRef<ZString>(text.get());
}

ZRef<TLDisplayMode> TLDisplayInfo::currentMode() const { return modeWithId(m_currentModeId); }

ZRef<TLDisplayMode> TLDisplayInfo::modeWithId(uint32_t modeId) const {
    for (const ZRef<TLDisplayMode>& mode : m_modes) {
        if (mode->modeId() == modeId)
            return mode;
    }
    return {};
}

bool TLDisplayInfo::isDoubleScale() const {
    ZRef<TLDisplayMode> mode = currentMode();
    return mode && mode->scale() == 2.0;
}

ZIntRect TLDisplayInfo::toLogicalRect(ZIntRect rect) const {
    if (!isDoubleScale())
        return rect;
    return ZMakeIntRect(rect.x / 2, rect.y / 2, rect.width / 2, rect.height / 2);
}

ZIntRect TLDisplayInfo::toPhysicalRect(ZIntRect rect) const {
    if (!isDoubleScale())
        return rect;
    return ZMakeIntRect(rect.x * 2, rect.y * 2, rect.width * 2, rect.height * 2);
}

ZPoint TLDisplayInfo::toLogicalPoint(ZPoint point) const {
    if (!isDoubleScale())
        return point;
    return ZMakePoint(point.x * 0.5, point.y * 0.5);
}

void TLAddDisplayMode(TLDisplayModeList& list, const ZRef<TLDisplayMode>& mode, uint32_t currentModeId) {
    for (ZRef<TLDisplayMode>& existing : list) {
        if (existing->isEqual(mode.get()))
            return;
        const bool isSameKind = existing->physicalSize() == mode->physicalSize() &&
                                existing->logicalSize() == mode->logicalSize() &&
                                existing->scale() == mode->scale() && existing->bitsPerPixel() == mode->bitsPerPixel();
        if (!isSameKind)
            continue;
        const bool isNewCurrent = mode->modeId() == currentModeId;
        const bool isFasterOverNonCurrent =
            mode->refreshRate() > existing->refreshRate() && existing->modeId() != currentModeId;
        if (isNewCurrent || isFasterOverNonCurrent)
            existing = mode;
        return;
    }
    list.push_back(mode);
}
