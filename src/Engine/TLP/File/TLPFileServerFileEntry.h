// TLPFileServerFileEntry: one file the viewer holds open by handle: the
// path as the request gave it, the open file and the share that admitted
// it. Used on the module's lock only.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class TLPFileServerShare;
class ZFileHandle;
class ZString;

class TLPFileServerFileEntry : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Every object is retained.
    static ZRef<TLPFileServerFileEntry> create(ZString* path, ZFileHandle* file, TLPFileServerShare* share);
    void* conformsTo(ZClassName name) override;

    ZString* path() const { return m_path.get(); }
    ZFileHandle* file() const { return m_file.get(); }
    TLPFileServerShare* share() const { return m_share.get(); }

    // Gives the file the share's owner account when the share names one; a
    // failure is logged and otherwise ignored.
    void applyOwner();

protected:
    TLPFileServerFileEntry() = default;
    ~TLPFileServerFileEntry() override;

private:
    ZRef<ZString> m_path;
    ZRef<ZFileHandle> m_file;
    ZRef<TLPFileServerShare> m_share;
};
