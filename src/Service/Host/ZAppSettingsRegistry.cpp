#include "Service/Host/ZAppSettingsRegistry.h"

#include <mutex>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMutex.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

Z_DEFINE_CLASS_NAME(ZAppSettingsRegistry);
Z_REGISTER_IMPLEMENTATION(ZAppSettingsRegistry, ZAppSettings, &ZAppSettingsRegistry::create, 0);

namespace {

constexpr const char* kLogTag = "ZAppSettingsRegistry";

// Whether the setting name holds a path separator: written as a value name
// it would land in another key, outside the storage key.
bool holdsSeparator(const ZString* name) {
    const ZChar* units = name->characters();
    for (uint64_t i = 0, n = name->length(); i < n; ++i) {
        if (units[i] == u'/' || units[i] == u'\\')
            return true;
    }
    return false;
}

// Whether the registry layout has a form for the object.
bool isStorable(ZObject* object) {
    return ZConformsTo<ZString>(object) || ZConformsTo<ZData>(object) || ZConformsTo<ZNumber>(object);
}

}  // namespace

ZRef<ZObject> ZAppSettingsRegistry::create() {
    ZRef<ZAppSettingsRegistry> settings(new ZAppSettingsRegistry());
    if (!settings->m_lock)
        return nullptr;
    return settings;
}

ZAppSettingsRegistry::ZAppSettingsRegistry() : m_lock(ZMutex::create()) {}

ZAppSettingsRegistry::~ZAppSettingsRegistry() = default;

void* ZAppSettingsRegistry::conformsTo(ZClassName name) {
    return ZConformsToChain<ZAppSettingsRegistry, ZAppSettings>(this, name);
}

ZRef<ZString> ZAppSettingsRegistry::storagePath() const {
    std::lock_guard<ZMutex> guard(*m_lock);
    return m_storagePath;
}

ZResult ZAppSettingsRegistry::openStorage(const ZString* path) {
    if (!path)
        return kZErrInvalidArguments;
    ZRef<ZFileManagerRegistryKey> key;
    ZResult result = ZFileManagerRegistry::manager()->openKey(path, key, /*readOnly=*/false, /*use64BitView=*/false);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogWarn, "cannot open settings key %N: %d", static_cast<const ZObject*>(path), result.code());
        return result;
    }
    ZRef<ZString> kept(ZConformsTo<ZString>(path->copy().get()));
    if (!kept)
        return kZErrFail;
    std::lock_guard<ZMutex> guard(*m_lock);
    m_storagePath = kept;
    return kZOK;
}

ZRef<ZString> ZAppSettingsRegistry::pathOfLocked(const ZString* name) const {
    ZRef<ZString> withSeparator = m_storagePath->stringByAppendingString(ZString::constant("/").get());
    return withSeparator ? withSeparator->stringByAppendingString(name) : nullptr;
}

ZResult ZAppSettingsRegistry::listNamesLocked(ZRef<ZArray>& names) const {
    if (!m_storagePath)
        return kZErrNotReady;
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ZRef<ZFileManagerRegistryKey> key;
    ZResult opened = registry->openKey(m_storagePath.get(), key, /*readOnly=*/true, /*use64BitView=*/false);
    if (opened.failed())
        return opened;
    // A key that opens but cannot be listed counts as empty.
    names = registry->contentsOfDirectoryAtPath(m_storagePath.get(), nullptr);
    if (!names)
        names = ZArray::array();
    return names ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZAppSettingsRegistry::loadFromPath(const ZString* path) {
    // A key that cannot be opened leaves the previous storage key in use;
    // the load below reports the failure when there is none.
    (void)openStorage(path);
    std::lock_guard<ZMutex> guard(*m_lock);
    m_settings = ZMutableDictionary::dictionary();
    if (!m_settings)
        return kZErrFail;
    ZRef<ZArray> names;
    ZResult listed = listNamesLocked(names);
    if (listed.failed())
        return listed;
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    for (uint64_t i = 0, n = names->count(); i < n; ++i) {
        ZString* name = ZConformsTo<ZString>(names->objectAtIndexUnretained(i));
        if (!name)
            continue;
        ZRef<ZString> valuePath = pathOfLocked(name);
        ZRef<ZObject> value = valuePath ? registry->valueAtPath(valuePath.get()) : nullptr;
        if (!value)
            continue;  // a subkey, or a value of no known type or size
        ZResult stored = m_settings->setObjectForKey(value.get(), name);
        if (stored.failed())
            ZLog(kLogTag, this, kZLogWarn, "setting %N not loaded: %d", static_cast<const ZObject*>(name), stored.code());
    }
    return kZOK;
}

ZRef<ZObject> ZAppSettingsRegistry::objectForKey(const ZString* key) const {
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_settings || !key)
        return nullptr;
    return m_settings->objectForKey(key);
}

void ZAppSettingsRegistry::setObjectForKey(MObject* object, const ZString* key) {
    if (!object || !key)
        return;
    // The store keeps its own immutable key, so a caller changing its string
    // later cannot corrupt the table.
    ZRef<ZObject> storedKey = key->copy();
    if (!storedKey)
        return;
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_settings)
        m_settings = ZMutableDictionary::dictionary();
    ZResult stored = m_settings ? m_settings->setObjectForKey(object, storedKey.get()) : ZResult(kZErrFail);
    if (stored.failed())
        ZLog(kLogTag, this, kZLogWarn, "setting %N not stored: %d", static_cast<const ZObject*>(key), stored.code());
}

void ZAppSettingsRegistry::removeObjectForKey(const ZString* key) {
    std::lock_guard<ZMutex> guard(*m_lock);
    if (m_settings && key)
        m_settings->removeObjectForKey(key);
}

ZResult ZAppSettingsRegistry::synchronize() {
    // Held throughout, so two synchronizes cannot interleave their writes.
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_storagePath)
        return kZErrNotReady;
    ZRef<ZMutableDictionary> empty = m_settings ? nullptr : ZMutableDictionary::dictionary();
    const ZDictionary* settings = m_settings ? m_settings.get() : empty.get();
    ZRef<ZMutableArray> keys = settings ? settings->allKeys() : nullptr;
    if (!keys)
        return kZErrFail;
    // Everything is checked before anything is written: the key's values
    // are replaced all at once or not at all.
    for (uint64_t i = 0, n = keys->count(); i < n; ++i) {
        ZString* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(i));
        ZRef<ZObject> value = key ? settings->objectForKey(key) : nullptr;
        if (!key || !value || !isStorable(value.get())) {
            ZLog(kLogTag, this, kZLogWarn, "setting %N has no registry form: %s", static_cast<const ZObject*>(key),
                 value ? value->className() : "null");
            return kZErrFail;
        }
        if (holdsSeparator(key)) {
            ZLog(kLogTag, this, kZLogWarn, "setting name %N holds a path separator", static_cast<const ZObject*>(key));
            return kZErrInvalidArguments;
        }
    }
    ZResult written = ZFileManagerRegistry::manager()->replaceValuesAtPath(m_storagePath.get(), settings);
    if (written.failed())
        ZLog(kLogTag, this, kZLogWarn, "writing the settings failed: %d", written.code());
    return written;
}
