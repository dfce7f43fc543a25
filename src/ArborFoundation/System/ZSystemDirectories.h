// ZSystemDirectories: the well-known folders of the system and of the user.
// The platform back end is registered under "ZSystemDirectories" and made
// anew for each use; it holds no state, so any thread may use one.
//
// Each query answers a new string with the folder's path, or null when the
// platform has no such folder or it cannot be found. The base class answers
// null for every query unless said otherwise.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZSystemDirectories : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new instance of the registered back end, or null.
    static ZRef<ZSystemDirectories> create();

    void* conformsTo(ZClassName name) override;

    // The running program's file.
    virtual ZRef<ZString> executablePath() const;
    virtual ZRef<ZString> documentsDirectory() const;
    virtual ZRef<ZString> reservedDirectory1() const;
    // The user's application data folder with the subfolder appended, made
    // (with any missing parents) when it does not exist yet.
    virtual ZRef<ZString> applicationDataDirectory(const ZString* subfolder) const;
    // The machine's application data folder with the subfolder appended;
    // made when create is set.
    virtual ZRef<ZString> commonApplicationDataDirectory(const ZString* subfolder, bool create) const;
    virtual ZRef<ZString> reservedDirectory2() const;
    virtual ZRef<ZString> reservedDirectory3() const;
    // The folder for temporary files, ending with a separator.
    virtual ZRef<ZString> temporaryDirectory() const;
    virtual ZRef<ZString> reservedDirectory4() const;
    virtual ZRef<ZString> homeDirectory() const;
    // The base answers homeDirectory.
    virtual ZRef<ZString> userHomeDirectory() const;
    virtual ZRef<ZString> desktopDirectory() const;
    virtual ZRef<ZString> downloadsDirectory() const;
    // The base answers documentsDirectory.
    virtual ZRef<ZString> userDocumentsDirectory() const;
    virtual ZRef<ZString> musicDirectory() const;
    virtual ZRef<ZString> picturesDirectory() const;
    virtual ZRef<ZString> videosDirectory() const;
    // The operating system's own folder, where the platform has one.
    virtual ZRef<ZString> windowsDirectory() const;
    virtual ZRef<ZString> reservedDirectory5() const;

    // The home folder of another user, named by the user id that stands for
    // a session's token here; null when the user is unknown.
    ZRef<ZString> homeDirectoryForToken(uint32_t userID) const;

protected:
    ZSystemDirectories() = default;
    ~ZSystemDirectories() override = default;

    // homeDirectoryForToken's platform part; the base answers null.
    virtual ZRef<ZString> homeDirectoryOfUser(uint32_t userID) const;
};
