// TLPFileServerDirEnum: one folder the viewer lists by handle. It keeps the
// share's folder and the listed folder open, so every entry and every link
// it follows is resolved from what the open request resolved. Used on the
// module's lock only.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

struct TLPFileDirEntry;
class ZString;

class TLPFileServerDirEnum : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Opens the relative folder beneath the share's folder (root, a
    // descriptor this object takes over). path is the folder as the logs
    // name it.
    static ZResult open(int root, const std::string& relative, ZString* path, ZRef<TLPFileServerDirEnum>& out);
    void* conformsTo(ZClassName name) override;

    ZString* path() const { return m_path.get(); }

    // The next entry: type, name, the size of a regular file, hidden for a
    // name starting with "." and, for a symbolic link whose target lies
    // within the share, the target's type. False at the end (or when the
    // listing fails, which is logged). "." and "..", and names that are not
    // UTF-8, are skipped.
    bool next(TLPFileDirEntry& entry);

protected:
    TLPFileServerDirEnum() = default;
    ~TLPFileServerDirEnum() override;

private:
    struct Native;
    Native* m_native = nullptr;  // the open descriptors; owned
    std::string m_relative;      // the folder beneath the share's folder
    ZRef<ZString> m_path;
};
