#include "ArborFoundation/System/ZSystemDirectories.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSystemDirectories);

ZRef<ZSystemDirectories> ZSystemDirectories::create() { return ZCreateInstance<ZSystemDirectories>(); }

void* ZSystemDirectories::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemDirectories, ZObject>(this, name);
}

ZRef<ZString> ZSystemDirectories::executablePath() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::documentsDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::reservedDirectory1() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::applicationDataDirectory(const ZString*) const { return nullptr; }
ZRef<ZString> ZSystemDirectories::commonApplicationDataDirectory(const ZString*, bool) const { return nullptr; }
ZRef<ZString> ZSystemDirectories::reservedDirectory2() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::reservedDirectory3() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::temporaryDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::reservedDirectory4() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::homeDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::userHomeDirectory() const { return homeDirectory(); }
ZRef<ZString> ZSystemDirectories::desktopDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::downloadsDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::userDocumentsDirectory() const { return documentsDirectory(); }
ZRef<ZString> ZSystemDirectories::musicDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::picturesDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::videosDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::windowsDirectory() const { return nullptr; }
ZRef<ZString> ZSystemDirectories::reservedDirectory5() const { return nullptr; }

ZRef<ZString> ZSystemDirectories::homeDirectoryForToken(uint32_t userID) const { return homeDirectoryOfUser(userID); }

ZRef<ZString> ZSystemDirectories::homeDirectoryOfUser(uint32_t) const { return nullptr; }
