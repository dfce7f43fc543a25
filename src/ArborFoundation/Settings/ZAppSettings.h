// ZAppSettings: the small persistent key-value store for per-program values
// (the update the user chose to skip, the token and log path of a running
// update task, ...). Code never names a concrete store: it asks for the shared
// store and uses this interface. Each program registers its implementation as
// the implementation of "ZAppSettings" (the agent's is ZAppSettingsGeneric).
//
// Keys are strings; values are property-list objects (ZString, ZNumber,
// ZData, ZDate, ZArray, ZDictionary). Setters change the store in memory only;
// synchronize writes it out. Stores guard their state with their own lock, so
// any thread may use the shared store.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

// The registry name under which another module may register a store that is
// preferred to the program's own. Such an object answers conformsTo with this
// name by handing out its ZAppSettings part.
extern const char kZCloudAppSettings[];

class ZAppSettings : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The store to use: the shared instance registered under
    // kZCloudAppSettings when there is one, else the shared "ZAppSettings"
    // instance; null when neither is registered. The shared instance lives
    // until the class registry releases its singletons at exit.
    static ZRef<ZAppSettings> sharedSettings();
    // The shared "ZAppSettings" instance, without the preference.
    static ZRef<ZAppSettings> registeredSettings();

    void* conformsTo(ZClassName name) override;

    // Reads the store from the file at path and remembers path for
    // synchronize. Calling it again replaces both.
    virtual ZResult loadFromPath(const ZString* path) = 0;
    // Whether objectForKey answers an object.
    virtual bool hasObjectForKey(const ZString* key) const;
    // The value, retained, or null.
    virtual ZRef<ZObject> objectForKey(const ZString* key) const = 0;
    // Stores or replaces the value; a null object or key changes nothing.
    virtual void setObjectForKey(MObject* object, const ZString* key) = 0;
    // setObjectForKey for an object, removeObjectForKey for null.
    virtual void setOrRemoveObjectForKey(MObject* object, const ZString* key);
    virtual void removeObjectForKey(const ZString* key) = 0;
    // Writes the whole store to its file.
    virtual ZResult synchronize() = 0;

    // Typed reads: the value when it has the kind asked for, else false, 0,
    // 0.0 or null.
    bool boolForKey(const ZString* key) const;
    int32_t intForKey(const ZString* key) const;
    int64_t longLongForKey(const ZString* key) const;
    double doubleForKey(const ZString* key) const;
    ZRef<ZString> stringForKey(const ZString* key) const;

    // Typed writes through setObjectForKey; none of them writes the file.
    // setUnsignedLongLongForKey stores the value as a signed 64-bit number
    // (an int32 number when it fits in one, else an int64 number).
    void setBoolForKey(bool value, const ZString* key);
    void setIntForKey(int32_t value, const ZString* key);
    void setUnsignedLongLongForKey(uint64_t value, const ZString* key);
    void setDoubleForKey(double value, const ZString* key);

protected:
    ZAppSettings() = default;
    ~ZAppSettings() override = default;
};
