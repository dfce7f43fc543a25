#include "ArborFoundation/System/ZLocation.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZLocation);

namespace {

// The keys in field order, with the member each one fills.
struct Key {
    const char* name;
    double ZLocation::Values::*field;
};
constexpr Key kKeys[] = {
    {"lat", &ZLocation::Values::latitude},
    {"lng", &ZLocation::Values::longitude},
    {"alt", &ZLocation::Values::altitude},
    {"speed", &ZLocation::Values::speed},
    {"course", &ZLocation::Values::course},
    {"horizAcc", &ZLocation::Values::horizontalAccuracy},
    {"vertAcc", &ZLocation::Values::verticalAccuracy},
    {"ts", &ZLocation::Values::timestamp},
};

}  // namespace

ZRef<ZLocation> ZLocation::locationWithValues(const Values& values) { return ZRef<ZLocation>(new ZLocation(values)); }

ZRef<ZLocation> ZLocation::locationWithDictionary(const ZDictionary* dictionary) {
    if (!dictionary)
        return nullptr;
    Values values;
    for (const Key& key : kKeys) {
        ZRef<ZNumber> number = dictionary->numberForKey(ZString::constant(key.name).get());
        if (!number) {
            // Latitude and longitude are required.
            if (key.field == &Values::latitude || key.field == &Values::longitude)
                return nullptr;
            continue;
        }
        values.*key.field = number->doubleValue();
    }
    if (values.timestamp < 0)
        values.timestamp = ZCurrentTime();
    return locationWithValues(values);
}

void* ZLocation::conformsTo(ZClassName name) { return ZConformsToChain<ZLocation, ZObject>(this, name); }

ZRef<ZDictionary> ZLocation::dictionaryRepresentation() const {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    if (!dictionary)
        return nullptr;
    for (const Key& key : kKeys) {
        ZRef<ZNumber> number = ZNumber::numberWithDouble(m_values.*key.field);
        if (!number || dictionary->setObjectForKey(number.get(), ZString::constant(key.name).get()).failed())
            return nullptr;
    }
    return ZRef<ZDictionary>(dictionary.get());
}
