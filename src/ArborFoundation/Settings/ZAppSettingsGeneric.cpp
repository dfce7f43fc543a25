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
constexpr mode_t kSettingsFileMode = 0600;

class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int fd) : m_fd(fd) {}
    ~ScopedDescriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; the errno of a failing close, else 0.
    int closeNow() {
        int err = 0;
        if (m_fd >= 0 && close(m_fd) != 0)
            err = errno;
        m_fd = -1;
        return err;
    }

private:
    int m_fd;
};

// The folder part of a native path, for the flush after the rename.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Writes the bytes to a new owner-only file beside path, flushes it, renames
// it over path and flushes the folder, so path holds either its old contents
// or all of the new ones, whatever happens in between. kZErrFail when the new
// file cannot be made; else the mapped errno of the step that failed (the new
// file is removed then).
ZResult writeFileReplacing(const std::string& path, const void* bytes, size_t length) {
    std::string temporary = path + ".XXXXXX";
    ScopedDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return kZErrFail;
    ZResult result = kZOK;
    // mkostemp already makes the file owner-only; say so explicitly, as the
    // mode is the point.
    if (fchmod(fd.get(), kSettingsFileMode) != 0)
        result = ZResultFromErrno(errno);
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (result.ok() && done < length) {
        ssize_t n = write(fd.get(), p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = n < 0 ? ZResultFromErrno(errno) : ZResult(kZErrFail);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // On disk before it replaces the old file.
    if (result.ok() && fsync(fd.get()) != 0)
        result = ZResultFromErrno(errno);
    if (int err = fd.closeNow(); err != 0 && result.ok())
        result = ZResultFromErrno(err);
    if (result.ok() && rename(temporary.c_str(), path.c_str()) != 0)
        result = ZResultFromErrno(errno);
    if (result.failed()) {
        unlink(temporary.c_str());
        return result;
    }
    // The rename itself reaches the disk with the folder. A failure here
    // leaves the new file in place already, so it is only noted.
    ScopedDescriptor folder(open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || fsync(folder.get()) != 0)
        ZLog(kLogTag, nullptr, 3, "could not flush the folder of %s (errno %d)", path.c_str(), errno);
    return kZOK;
}

}  // namespace

ZObject* ZAppSettingsGeneric::create() {
    auto* settings = new (std::nothrow) ZAppSettingsGeneric();
    if (settings && !settings->m_lock) {
        // Wrapped so the count-0 object is destroyed through the usual path.
        ZRef<ZAppSettingsGeneric> discard(settings);
        return nullptr;
    }
    return settings;
}

ZAppSettingsGeneric::ZAppSettingsGeneric() : m_lock(ZMutex::create()) {}

ZAppSettingsGeneric::~ZAppSettingsGeneric() = default;

void* ZAppSettingsGeneric::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZAppSettingsGeneric*>(this);
    return ZAppSettings::conformsTo(name);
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
            ZLog(kLogTag, this, 2, "no settings file at %N, starting empty", static_cast<const ZObject*>(path));
        } else if (list) {
            ZLog(kLogTag, this, 1, "settings file %N holds a %s, not a dictionary; starting empty",
                 static_cast<const ZObject*>(path), list->className());
        } else {
            ZLog(kLogTag, this, 1, "settings file %N cannot be read or is not a property list; starting empty",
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
        ZLog(kLogTag, this, 3, "setObjectForKey without an object or key is ignored");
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
    if (m_store)
        m_store->setObjectForKey(object, storedKey.get());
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
        ZLog(kLogTag, this, 1, "synchronize before loadFromPath: nothing written");
        return kZErrNotReady;
    }
    const char* native = ZFileSystemPath(m_path.get());
    if (!native) {
        ZLog(kLogTag, this, 1, "settings path %N has no file-system form: nothing written",
             static_cast<const ZObject*>(m_path.get()));
        return kZErrFail;
    }
    ZRef<ZMutableData> data = ZPropertyList::dataWithPropertyList(m_store.get(), /*unique=*/true);
    if (!data) {
        ZLog(kLogTag, this, 1, "settings cannot be encoded as a property list: nothing written");
        return kZErrFail;
    }
    ZResult result = writeFileReplacing(native, data->bytes(), data->length());
    if (result.failed())
        ZLog(kLogTag, this, 1, "writing settings file %N failed with %d", static_cast<const ZObject*>(m_path.get()),
             result.code());
    return ZCheckResult(result);
}
