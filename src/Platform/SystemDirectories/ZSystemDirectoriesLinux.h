// ZSystemDirectoriesLinux: the system folders of a freedesktop system (see
// ZKnownFolderPath.h for where each comes from), the program's file from
// /proc/self/exe and the temporary folder from TMPDIR. Registered as the
// implementation of "ZSystemDirectories" (priority 1), made anew per use.
// There is no operating-system folder: windowsDirectory answers null.
#pragma once

#include "ArborFoundation/System/ZSystemDirectories.h"

class ZSystemDirectoriesLinux : public ZSystemDirectories {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZRef<ZString> executablePath() const override;
    ZRef<ZString> documentsDirectory() const override;
    // The configuration folder (else the local data folder) with the
    // subfolder appended and made. A subfolder that climbs out with ".."
    // is refused.
    ZRef<ZString> applicationDataDirectory(const ZString* subfolder) const override;
    // /var/lib with the subfolder appended, made when create is set; ".."
    // is refused as above.
    ZRef<ZString> commonApplicationDataDirectory(const ZString* subfolder, bool create) const override;
    // $TMPDIR when set, else /tmp, ending with "/".
    ZRef<ZString> temporaryDirectory() const override;
    ZRef<ZString> homeDirectory() const override;
    ZRef<ZString> desktopDirectory() const override;
    ZRef<ZString> downloadsDirectory() const override;
    ZRef<ZString> musicDirectory() const override;
    ZRef<ZString> picturesDirectory() const override;
    ZRef<ZString> videosDirectory() const override;

protected:
    ZSystemDirectoriesLinux() = default;
    ~ZSystemDirectoriesLinux() override = default;

    ZRef<ZString> homeDirectoryOfUser(uint32_t userID) const override;
};
