#include "ArborMedia/Media/ZAMDLibrary.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/MediaRuntime/ZAMFRuntime.h"

Z_DEFINE_CLASS_NAME(ZAMDLibrary);
Z_REGISTER_CLASS(ZAMDLibrary, &ZAMDLibrary::create);

namespace {
constexpr char kTag[] = "AMDLibrary";
// 1.4.18.0 as the factory loader packs it: 16 bits each.
constexpr uint64_t kSDKVersion = uint64_t{1} << 48 | uint64_t{4} << 32 | uint64_t{18} << 16;
}  // namespace

ZRef<ZObject> ZAMDLibrary::create() { return ZRef<ZObject>(createWithRuntime(ZAMFRuntime::system()).get()); }

ZRef<ZAMDLibrary> ZAMDLibrary::createWithRuntime(ZRef<ZAMFRuntime> runtime) {
    ZRef<ZAMDLibrary> library(new ZAMDLibrary());
    ZLog(kTag, library.get(), kZLogDebug, "ctor.");
    library->m_runtime = std::move(runtime);
    if (library->m_runtime) {
        const int32_t result = library->m_runtime->init(kSDKVersion);
        if (result != 0)
            ZLog(kTag, library.get(), kZLogDebug, "failed to init factory with result [%d].", result);
        else
            library->m_isInitialized = true;
    }
    return library;
}

ZAMDLibrary::~ZAMDLibrary() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    if (m_isInitialized)
        m_runtime->terminate();
}

void* ZAMDLibrary::conformsTo(ZClassName name) { return ZConformsToChain<ZAMDLibrary, ZObject>(this, name); }

ZAMFRuntime* ZAMDLibrary::factory() const {
    return m_isInitialized && m_runtime->hasFactory() ? m_runtime.get() : nullptr;
}
