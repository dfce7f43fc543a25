#include "Platform/SystemDirectories/ZSystemDirectoriesLinux.h"

#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/SystemDirectories/ZKnownFolderPath.h"

Z_DEFINE_CLASS_NAME(ZSystemDirectoriesLinux);
Z_REGISTER_IMPLEMENTATION(ZSystemDirectoriesLinux, ZSystemDirectories, &ZSystemDirectoriesLinux::create, 1);

namespace {

constexpr const char* kLogTag = "SystemDirectories";

// True when a component of the subfolder is "..", which would leave the
// folder it is appended to.
bool climbsOut(const ZString* subfolder) {
    if (!subfolder)
        return false;
    ZRef<ZArray> components = subfolder->pathComponents();
    ZRef<ZString> up = ZString::constant("..");
    for (uint64_t i = 0; components && i < components->count(); ++i) {
        if (ZStringsEqual(ZConformsTo<ZString>(components->objectAtIndexUnretained(i)), up.get()))
            return true;
    }
    return false;
}

// The base folder with the subfolder appended and, when asked, made.
ZRef<ZString> subfolderOf(const ZString& base, const ZString* subfolder, bool create, const char* failureFormat) {
    const char* name = subfolder ? subfolder->UTF8String() : nullptr;
    if (climbsOut(subfolder)) {
        ZLog(kLogTag, nullptr, kZLogDebug, failureFormat, name ? name : "(null)");
        return nullptr;
    }
    ZRef<ZString> path = base.stringByAppendingPathComponent(subfolder);
    if (!path)
        return nullptr;
    if (create) {
        ZRef<ZFileManager> manager = ZFileManager::defaultManager();
        if (!manager || manager->createDirectoryAtPath(path.get(), /*withIntermediateDirectories=*/true).failed()) {
            ZLog(kLogTag, nullptr, kZLogDebug, failureFormat, name ? name : "(null)");
            return nullptr;
        }
    }
    return path;
}

}  // namespace

ZRef<ZObject> ZSystemDirectoriesLinux::create() { return ZRef<ZObject>(new ZSystemDirectoriesLinux()); }

void* ZSystemDirectoriesLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemDirectoriesLinux, ZSystemDirectories>(this, name);
}

ZRef<ZString> ZSystemDirectoriesLinux::executablePath() const {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0)
            return nullptr;
        if (static_cast<size_t>(n) < buffer.size())
            return ZString::stringWithBytes(buffer.data(), static_cast<uint64_t>(n), kZStringEncodingUTF8);
        if (buffer.size() >= (1u << 20))
            return nullptr;
        buffer.resize(buffer.size() * 2);
    }
}

ZRef<ZString> ZSystemDirectoriesLinux::documentsDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::documents, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::applicationDataDirectory(const ZString* subfolder) const {
    ZRef<ZString> base = ZKnownFolderPath(ZKnownFolder::roamingAppData, /*create=*/true);
    if (!base) {
        ZLog(kLogTag, nullptr, kZLogInfo, "Failed to obtain roaming app data, trying local");
        base = ZKnownFolderPath(ZKnownFolder::localAppData, /*create=*/true);
        if (!base)
            return nullptr;
    }
    return subfolderOf(*base, subfolder, /*create=*/true, "failed to create [%s] subdir in app data, FAILING.");
}

ZRef<ZString> ZSystemDirectoriesLinux::commonApplicationDataDirectory(const ZString* subfolder, bool create) const {
    ZRef<ZString> base = ZKnownFolderPath(ZKnownFolder::programData, /*create=*/true);
    if (!base)
        return nullptr;
    return subfolderOf(*base, subfolder, create, "failed to create [%s] subdir in common app data, FAILING.");
}

ZRef<ZString> ZSystemDirectoriesLinux::temporaryDirectory() const {
    const char* value = getenv("TMPDIR");
    std::string path = value && *value ? value : "/tmp";
    if (path.back() != '/')
        path.push_back('/');
    return ZString::stringWithUTF8String(path.c_str());
}

ZRef<ZString> ZSystemDirectoriesLinux::homeDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::profile, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::desktopDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::desktop, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::downloadsDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::downloads, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::musicDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::music, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::picturesDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::pictures, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::videosDirectory() const {
    return ZKnownFolderPath(ZKnownFolder::videos, /*create=*/false);
}

ZRef<ZString> ZSystemDirectoriesLinux::homeDirectoryOfUser(uint32_t userID) const {
    return ZKnownFolderPath(ZKnownFolder::profile, /*create=*/false, userID);
}
