#include "PlatformBackends/ArborMedia/Graphics/ZCairoInitializer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZCairoInitializer);
Z_REGISTER_CLASS(ZCairoInitializer, &ZCairoInitializer::create);

namespace {

// The process's FreeType library: made once, never freed (see the header).
FT_Library s_freeType = nullptr;
std::once_flag s_setUp;
bool s_isReady = false;
std::mutex s_freeTypeLock;  // guards every use of s_freeType and its faces

void setUp() {
    if (!FcInit())
        return;
    if (FT_Init_FreeType(&s_freeType) != 0)
        return;
    s_isReady = true;
}

}  // namespace

ZRef<ZObject> ZCairoInitializer::create() {
    std::call_once(s_setUp, setUp);
    if (!s_isReady)
        return {};
    return ZRef<ZObject>(new (std::nothrow) ZCairoInitializer());
}

ZRef<ZCairoInitializer> ZCairoInitializer::shared() { return ZSharedInstance<ZCairoInitializer>(); }

void* ZCairoInitializer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZCairoInitializer, ZObject>(this, name);
}

void ZCairoInitializer::withFreeType(const std::function<void(FT_LibraryRec_* library)>& work) {
    std::lock_guard<std::mutex> guard(s_freeTypeLock);
    work(s_freeType);
}
