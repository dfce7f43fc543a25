// TLPFileServerShare: one folder the file channel offers, and the rule that
// admits a request path to it. Immutable; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class TLPFileServerShare : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Null when the native path is missing, not absolute or has no UTF-8
    // form. The owner (may be null) is the account given the items created
    // or moved under the share.
    static ZRef<TLPFileServerShare> create(const ZString* name, const ZString* nativePath, int32_t flags,
                                           const ZString* owner);
    void* conformsTo(ZClassName name) override;

    ZString* name() const { return m_name.get(); }
    // The native path with "/" separators and no trailing one (but "/").
    ZString* path() const { return m_path.get(); }
    ZString* nativePath() const { return m_nativePath.get(); }
    int32_t flags() const { return m_flags; }
    ZString* owner() const { return m_owner.get(); }
    bool isWritable() const;

    // True when the request path (UTF-8) is the share's path or lies under
    // it: the share's path followed by "/" ("/srv/data" admits
    // "/srv/data/f" but never "/srv/data2/f"). relative then gets the rest,
    // without its leading "/" (empty for the share itself).
    bool admits(const std::string& requestPath, std::string& relative) const;

protected:
    TLPFileServerShare() = default;
    ~TLPFileServerShare() override;

private:
    ZRef<ZString> m_name;
    ZRef<ZString> m_path;
    ZRef<ZString> m_nativePath;
    ZRef<ZString> m_owner;
    std::string m_pathUTF8;  // m_path as the request paths are compared
    int32_t m_flags = 0;
};
