#include "Shared/Settings/TLWardenDesc.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLWardenDesc);

namespace {

constexpr char kServiceType[] = "serviceType";
constexpr char kServicePort[] = "servicePort";
constexpr char kServiceIsOnline[] = "serviceIsOnline";

}  // namespace

ZRef<TLWardenDesc> TLWardenDesc::create(ZString* serviceType, int32_t servicePort, bool isOnline) {
    return ZRef<TLWardenDesc>(new TLWardenDesc(serviceType, servicePort, isOnline));
}

TLWardenDesc::TLWardenDesc(ZString* serviceType, int32_t servicePort, bool isOnline)
    : m_serviceType(serviceType), m_servicePort(servicePort), m_isOnline(isOnline) {}

TLWardenDesc::~TLWardenDesc() = default;

void* TLWardenDesc::conformsTo(ZClassName name) { return ZConformsToChain<TLWardenDesc, ZObject>(this, name); }

bool TLWardenDesc::isEqual(const ZObject* other) const {
    auto* desc = other ? ZConformsTo<TLWardenDesc>(const_cast<ZObject*>(other)) : nullptr;
    return desc && desc->m_isOnline == m_isOnline && desc->m_servicePort == m_servicePort &&
           ZObjectsEqual(desc->m_serviceType.get(), m_serviceType.get());
}

ZRef<ZString> TLWardenDesc::description() const {
    const char* type = m_serviceType ? m_serviceType->UTF8String() : nullptr;
    return ZString::stringWithFormat("%s:%d %s", type ? type : "", m_servicePort, m_isOnline ? "online" : "offline");
}

ZRef<ZMutableArray> TLWardenDesc::dictionariesFromServices(const ZArray* services) {
    ZRef<ZMutableArray> result = ZMutableArray::array();
    const uint64_t count = services ? services->count() : 0;
    for (uint64_t i = 0; i < count && result; ++i) {
        TLWardenDesc* desc = ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(i));
        if (!desc)
            continue;
        ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
        // Only allocation fails in these; a short entry shows it.
        if (desc->m_serviceType)
            (void)dictionary->setObjectForKey(desc->m_serviceType.get(), ZString::constant(kServiceType).get());
        (void)dictionary->setObjectForKey(ZNumber::numberWithInt(desc->m_servicePort).get(),
                                          ZString::constant(kServicePort).get());
        (void)dictionary->setBoolForKey(desc->m_isOnline, ZString::constant(kServiceIsOnline).get());
        (void)result->addObject(dictionary.get());
    }
    return result;
}

ZRef<ZMutableArray> TLWardenDesc::servicesFromDictionaries(const ZArray* dictionaries) {
    if (!dictionaries)
        return nullptr;
    ZRef<ZMutableArray> result = ZMutableArray::array();
    const uint64_t count = dictionaries->count();
    for (uint64_t i = 0; i < count && result; ++i) {
        ZDictionary* dictionary = ZConformsTo<ZDictionary>(dictionaries->objectAtIndexUnretained(i));
        if (!dictionary)
            continue;
        ZRef<ZNumber> port = dictionary->numberForKey(ZString::constant(kServicePort).get());
        if (!port)
            continue;
        ZRef<TLWardenDesc> desc = create(dictionary->stringForKey(ZString::constant(kServiceType).get()).get(),
                                         port->intValue(),
                                         dictionary->boolForKey(ZString::constant(kServiceIsOnline).get()));
        (void)result->addObject(desc.get());  // only allocation fails
    }
    return result;
}
