#include "ArborFoundation/Settings/ZAppSettingsGeneric.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileReplace.h"
#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMutex.h"

Z_DEFINE_CLASS_NAME(ZAppSettingsGeneric);
Z_REGISTER_IMPLEMENTATION(ZAppSettingsGeneric, ZAppSettings, &ZAppSettingsGeneric::create, 1);

namespace {

constexpr const char* kLogTag = "ZAppSettings";

// The file may hold tokens: only its owner may read it.
constexpr int kSettingsFileMode = 0600;

}  // namespace

ZRef<ZObject> ZAppSettingsGeneric::create() {
    ZRef<ZAppSettingsGeneric> settings(new ZAppSettingsGeneric());
    if (!settings->m_lock)
        return nullptr;
    return settings;
}

ZAppSettingsGeneric::ZAppSettingsGeneric() : m_lock(ZMutex::create()) {}

ZAppSettingsGeneric::~ZAppSettingsGeneric() = default;

void* ZAppSettingsGeneric::conformsTo(ZClassName name) {
    return ZConformsToChain<ZAppSettingsGeneric, ZAppSettings>(this, name);
}

ZRef<ZString> ZAppSettingsGeneric::path() const {
    std::lock_guard<ZMutex> guard(*m_lock);
    return m_path;
}

ZResult ZAppSettingsGeneric::loadFromPath(const ZString* path) {
    ZRef<ZObject> list = ZPropertyList::propertyListWithContentsOfFile(path);
    ZRef<ZMutableDictionary> store;
    if (const ZDictionary* dictionary = ZConformsTo<ZDictionary>(list)) {
        store = ZMutableDictionary::dictionaryWithDictionary(dictionary);
    } else {
        // The store starts empty and the file is replaced by the next
        // synchronize; say why, unless there simply is no file yet.
        const char* native = ZFileSystemPath(path);
        struct stat info;
        if (!native || stat(native, &info) != 0) {
            ZLog(kLogTag, this, kZLogInfo, "no settings file at %N, starting empty", static_cast<const ZObject*>(path));
        } else if (list) {
            ZLog(kLogTag, this, kZLogWarn, "settings file %N holds a %s, not a dictionary; starting empty",
                 static_cast<const ZObject*>(path), list->className());
        } else {
            ZLog(kLogTag, this, kZLogWarn, "settings file %N cannot be read or is not a property list; starting empty",
                 static_cast<const ZObject*>(path));
        }
        store = ZMutableDictionary::dictionary();
    }
    ZRef<ZString> kept = path ? ZRef<ZString>(ZConformsTo<ZString>(path->copy())) : nullptr;
    std::lock_guard<ZMutex> guard(*m_lock);
    m_path = kept;
    m_store = store;
    return kZOK;
}

ZRef<ZObject> ZAppSettingsGeneric::objectForKey(const ZString* key) const {
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_store || !key)
        return nullptr;
    return m_store->objectForKey(key);
}

void ZAppSettingsGeneric::setObjectForKey(MObject* object, const ZString* key) {
    if (!object || !key) {
        ZLog(kLogTag, this, kZLogDebug, "setObjectForKey without an object or key is ignored");
        return;
    }
    // The store keeps its own immutable key, so a caller changing its string
    // later cannot corrupt the table.
    ZRef<ZObject> storedKey = key->copy();
    if (!storedKey)
        return;
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_store)
        m_store = ZMutableDictionary::dictionary();
    ZResult stored = m_store ? m_store->setObjectForKey(object, storedKey.get()) : ZResult(kZErrFail);
    if (stored.failed())
        ZLog(kLogTag, this, kZLogWarn, "setting %N not stored: %d (%s)", key, stored.code(), ZResultName(stored));
}

void ZAppSettingsGeneric::removeObjectForKey(const ZString* key) {
    std::lock_guard<ZMutex> guard(*m_lock);
    if (m_store && key)
        m_store->removeObjectForKey(key);
}

ZResult ZAppSettingsGeneric::synchronize() {
    // Held throughout, so two synchronizes cannot land on disk out of order.
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_path || !m_store) {
        ZLog(kLogTag, this, kZLogWarn, "synchronize before loadFromPath: nothing written");
        return kZErrNotReady;
    }
    const char* native = ZFileSystemPath(m_path.get());
    if (!native) {
        ZLog(kLogTag, this, kZLogWarn, "settings path %N has no file-system form: nothing written",
             static_cast<const ZObject*>(m_path.get()));
        return kZErrFail;
    }
    ZRef<ZMutableData> data = ZPropertyList::dataWithPropertyList(m_store.get(), /*unique=*/true);
    if (!data) {
        ZLog(kLogTag, this, kZLogWarn, "settings cannot be encoded as a property list: nothing written");
        return kZErrFail;
    }
    ZResult result = ZFileReplaceContents(native, data->bytes(), data->length(), kSettingsFileMode);
    if (result.failed())
        ZLog(kLogTag, this, kZLogWarn, "writing settings file %N failed with %d", static_cast<const ZObject*>(m_path.get()),
             result.code());
    return ZCheckResult(result);
}
