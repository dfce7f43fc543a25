#include "Engine/TLP/File/TLPFileServerShare.h"

#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFileProto.h"

Z_DEFINE_CLASS_NAME(TLPFileServerShare);

ZRef<TLPFileServerShare> TLPFileServerShare::create(const ZString* name, const ZString* nativePath, int32_t flags,
                                                    const ZString* owner) {
    const char* native = nativePath ? nativePath->UTF8String() : nullptr;
    if (!native || native[0] != '/')
        return nullptr;
    std::string path(native);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    ZRef<ZString> pathText = ZString::stringWithUTF8String(path.c_str());
    if (!pathText)
        return nullptr;
    ZRef<TLPFileServerShare> share(new TLPFileServerShare);
    share->m_name.reset(const_cast<ZString*>(name));
    share->m_path = pathText;
    share->m_nativePath.reset(const_cast<ZString*>(nativePath));
    share->m_owner.reset(const_cast<ZString*>(owner));
    share->m_pathUTF8 = std::move(path);
    share->m_flags = flags;
    return share;
}

TLPFileServerShare::~TLPFileServerShare() = default;

void* TLPFileServerShare::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServerShare, ZObject>(this, name);
}

bool TLPFileServerShare::isWritable() const { return (m_flags & kTLPFileShareWritable) != 0; }

bool TLPFileServerShare::admits(const std::string& requestPath, std::string& relative) const {
    if (requestPath.compare(0, m_pathUTF8.size(), m_pathUTF8) != 0)
        return false;
    size_t rest = m_pathUTF8.size();
    // The root share's path ends in its separator already.
    if (m_pathUTF8 != "/") {
        if (requestPath.size() > rest && requestPath[rest] != '/')
            return false;
        if (requestPath.size() > rest)
            ++rest;
    }
    relative = requestPath.substr(rest);
    return true;
}
