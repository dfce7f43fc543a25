#include "Platform/Libraries/ZDLLPosix.h"

#include <dlfcn.h>

#include <new>

#include "ArborFoundation/Files/ZFileSystemPath.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZDLLPosix);
Z_REGISTER_IMPLEMENTATION(ZDLLPosix, ZDLL, &ZDLLPosix::create, 1);

ZRef<ZObject> ZDLLPosix::create() { return ZRef<ZObject>(new ZDLLPosix()); }

void* ZDLLPosix::conformsTo(ZClassName name) { return ZConformsToChain<ZDLLPosix, ZDLL>(this, name); }

ZResult ZDLLPosix::load(const ZString* path) {
    const char* native = ZFileSystemPath(path);
    // An empty name would hand back the program itself.
    m_module = native && *native ? dlopen(native, RTLD_NOW | RTLD_LOCAL) : nullptr;
    return m_module ? kZOK : kZErrFail;
}

void* ZDLLPosix::symbol(const ZString* name) const {
    if (!m_module)
        return nullptr;
    // A name with a zero unit would look up only the part before it.
    const char* utf8 = ZFileSystemPath(name);
    return utf8 ? dlsym(m_module, utf8) : nullptr;
}

void* ZDLLPosix::symbolWithOrdinal(uint32_t) const { return nullptr; }
