// ZAppSettingsRegistry: the service's settings store, one registry value per
// setting directly under one storage key (for example
// "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent"). The agent reads
// values from the same key, so the layout is shared:
//
//   ZString                               string (UTF-16LE, no terminating NUL)
//   ZData                                 binary
//   ZNumber uint32, or int32 above 0      DWORD
//   any other ZNumber                     QWORD (the value as unsigned 64-bit)
//   anything else                         not stored: synchronize fails with -1
//
// Reading back: string kinds give a ZString without trailing NULs, binary a
// ZData, DWORD (either byte order) and QWORD unsigned numbers; values of any
// other type or of the wrong size, and subkeys, are absent. Setters change the
// dictionary in memory only; synchronize writes every entry and removes
// whatever else is under the key (stale values and subkeys with their trees)
// in one atomic change.
//
// Registered as the implementation of "ZAppSettings" with priority 0, tried
// before the generic file store (1) in a program that links the service.
//
// Any thread: every operation takes the store's lock.
#pragma once

#include "ArborFoundation/Settings/ZAppSettings.h"

class ZArray;
class ZMutableDictionary;
class ZMutex;

class ZAppSettingsRegistry : public ZAppSettings {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a store with no storage key and no values.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Opens (creating when missing) the key at path and makes it the storage
    // key; on failure the previous one stays. Then replaces the values with
    // those under the storage key: kZOK, or the failure to open it (the store
    // is then empty).
    ZResult loadFromPath(const ZString* path) override;
    ZRef<ZObject> objectForKey(const ZString* key) const override;
    void setObjectForKey(MObject* object, const ZString* key) override;
    void removeObjectForKey(const ZString* key) override;
    // Makes the storage key hold exactly the dictionary's values, in one
    // replacement of the hive file; nothing is written when a value is of a
    // kind not stored (-1) or a key holds a path separator
    // (kZErrInvalidArguments), or the registry fails. kZErrNotReady before a
    // storage key was opened.
    ZResult synchronize() override;

    // Makes path the storage key (creating it when missing) without touching
    // the values: kZOK, or the failure with the previous key kept.
    ZResult openStorage(const ZString* path);
    // The storage key's path, or null (tests, diagnostics).
    ZRef<ZString> storagePath() const;

protected:
    ZAppSettingsRegistry();
    ~ZAppSettingsRegistry() override;

private:
    // The names under the storage key, subkeys first, then values (none
    // when the key opens but cannot be listed); the failure to open it, or
    // kZErrNotReady without a storage key. Lock held.
    ZResult listNamesLocked(ZRef<ZArray>& names) const;
    // storage path + "/" + name. Lock held.
    ZRef<ZString> pathOfLocked(const ZString* name) const;

    ZRef<ZMutex> m_lock;                  // guards m_storagePath and m_settings
    ZRef<ZString> m_storagePath;          // null until the first openStorage succeeds
    ZRef<ZMutableDictionary> m_settings;  // null until loaded or first set
};
