#include "ArborModules/Reports/ZSmartAttribute.h"

#include <utility>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSmartAttribute);

ZRef<ZSmartAttribute> ZSmartAttribute::create(ZRef<ZString> name, uint16_t flags, uint8_t current, uint8_t worst,
                                              uint8_t threshold, int32_t state) {
    return ZRef<ZSmartAttribute>(new ZSmartAttribute(std::move(name), flags, current, worst, threshold, state));
}

ZSmartAttribute::ZSmartAttribute(ZRef<ZString> name, uint16_t flags, uint8_t current, uint8_t worst,
                                 uint8_t threshold, int32_t state)
    : m_name(std::move(name)), m_flags(flags), m_current(current), m_worst(worst), m_threshold(threshold),
      m_state(state) {}

ZSmartAttribute::~ZSmartAttribute() = default;

void* ZSmartAttribute::conformsTo(ZClassName name) { return ZConformsToChain<ZSmartAttribute, ZObject>(this, name); }
