#include "Shared/App/MTLAgentDefaults.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(MTLAgentDefaults);

bool MTLAgentDefaults::settingBool(const ZDictionary* settings, const ZString* key) {
    if (!key)
        return false;
    if (ZRef<ZNumber> value = settings ? settings->numberForKey(key) : nullptr)
        return value->boolValue();
    return defaultBoolForKey(key);
}

bool MTLAgentDefaults::settingBool(const ZDictionary* settings, const char* key) {
    return settingBool(settings, ZString::constant(key).get());
}

ZRef<ZObject> MTLAgentDefaults::settingObject(const ZDictionary* settings, const char* key) {
    ZRef<ZString> name = ZString::constant(key);
    if (!name)
        return nullptr;
    if (ZRef<ZObject> value = settings ? settings->objectForKey(name.get()) : nullptr)
        return value;
    ZDictionary* table = defaults();
    return table ? table->objectForKey(name.get()) : nullptr;
}
