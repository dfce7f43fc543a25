// ZAppSettingsGeneric: the settings store that keeps every value in one
// binary property-list file (the agent's "appsettings.plist" in the user's
// application-data folder). Registered as the implementation of
// "ZAppSettings" with priority 1.
//
// loadFromPath reads the whole file into a dictionary; a missing, damaged or
// foreign file gives an empty store (the reason is logged) and is replaced by
// the next synchronize. synchronize writes the whole store to a new file in
// the same folder, readable by the owner only, flushes it to disk and renames
// it over the old one, so a crash leaves either the old or the new file whole.
//
// Before loadFromPath the store has no file: setters keep values in memory,
// and synchronize writes nothing and answers kZErrNotReady.
//
// Any thread: every operation takes the store's lock.
#pragma once

#include "ArborFoundation/Settings/ZAppSettings.h"

class ZMutableDictionary;
class ZMutex;

// The settings file's name in the application-data folder.
inline constexpr char kZAppSettingsFileName[] = "appsettings.plist";

class ZAppSettingsGeneric : public ZAppSettings {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new store with count 0, or null.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Always kZOK; see the class comment for files that cannot be read.
    ZResult loadFromPath(const ZString* path) override;
    ZRef<ZObject> objectForKey(const ZString* key) const override;
    void setObjectForKey(MObject* object, const ZString* key) override;
    void removeObjectForKey(const ZString* key) override;
    // kZOK; kZErrNotReady before loadFromPath; kZErrFail when the store
    // cannot be encoded or the new file cannot be made; the mapped failure
    // of a write, flush or rename. The values stay in memory either way and
    // the old file is left as it was.
    ZResult synchronize() override;

    // The remembered path, or null before loadFromPath (tests, diagnostics).
    ZRef<ZString> path() const;

protected:
    ZAppSettingsGeneric();
    ~ZAppSettingsGeneric() override;

private:
    ZRef<ZMutex> m_lock;                 // guards m_path and m_store
    ZRef<ZString> m_path;                // where synchronize writes; null until loaded
    ZRef<ZMutableDictionary> m_store;    // the values; null until loaded or first set
};
