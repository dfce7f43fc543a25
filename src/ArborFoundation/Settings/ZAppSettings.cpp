#include "ArborFoundation/Settings/ZAppSettings.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZAppSettings);

const char kZCloudAppSettings[] = "ZCloudAppSettings";

ZRef<ZAppSettings> ZAppSettings::sharedSettings() {
    // A store that another module registers under the cloud name wins; no
    // class of the programs themselves does.
    ZRef<ZObject> cloud = ZClassFactory::shared()->sharedInstance(/*byIdentity=*/true, kZCloudAppSettings);
    if (cloud) {
        if (void* settings = cloud->conformsTo(kZCloudAppSettings))
            return ZRef<ZAppSettings>(static_cast<ZAppSettings*>(settings));
    }
    return registeredSettings();
}

ZRef<ZAppSettings> ZAppSettings::registeredSettings() { return ZSharedInstance<ZAppSettings>(); }

void* ZAppSettings::conformsTo(ZClassName name) { return ZConformsToChain<ZAppSettings, ZObject>(this, name); }

bool ZAppSettings::hasObjectForKey(const ZString* key) const { return objectForKey(key) != nullptr; }

void ZAppSettings::setOrRemoveObjectForKey(MObject* object, const ZString* key) {
    if (object)
        setObjectForKey(object, key);
    else
        removeObjectForKey(key);
}

bool ZAppSettings::boolForKey(const ZString* key) const {
    ZRef<ZObject> value = objectForKey(key);
    const ZNumber* number = ZConformsTo<ZNumber>(value);
    return number ? number->boolValue() : false;
}

int32_t ZAppSettings::intForKey(const ZString* key) const {
    ZRef<ZObject> value = objectForKey(key);
    const ZNumber* number = ZConformsTo<ZNumber>(value);
    return number ? number->intValue() : 0;
}

int64_t ZAppSettings::longLongForKey(const ZString* key) const {
    ZRef<ZObject> value = objectForKey(key);
    const ZNumber* number = ZConformsTo<ZNumber>(value);
    return number ? number->longLongValue() : 0;
}

double ZAppSettings::doubleForKey(const ZString* key) const {
    ZRef<ZObject> value = objectForKey(key);
    const ZNumber* number = ZConformsTo<ZNumber>(value);
    return number ? number->doubleValue() : 0.0;
}

ZRef<ZString> ZAppSettings::stringForKey(const ZString* key) const {
    ZRef<ZObject> value = objectForKey(key);
    return ZRef<ZString>(ZConformsTo<ZString>(value));
}

void ZAppSettings::setBoolForKey(bool value, const ZString* key) {
    setObjectForKey(ZNumber::numberWithBool(value).get(), key);
}

void ZAppSettings::setIntForKey(int32_t value, const ZString* key) {
    setObjectForKey(ZNumber::numberWithInt(value).get(), key);
}

void ZAppSettings::setUnsignedLongLongForKey(uint64_t value, const ZString* key) {
    // Through the signed factory: values above 2^63 come back negative from
    // longLongForKey, as they always have.
    setObjectForKey(ZNumber::numberWithLongLong(static_cast<int64_t>(value)).get(), key);
}

void ZAppSettings::setDoubleForKey(double value, const ZString* key) {
    setObjectForKey(ZNumber::numberWithDouble(value).get(), key);
}
