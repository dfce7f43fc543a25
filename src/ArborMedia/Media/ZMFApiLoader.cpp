#include "ArborMedia/Media/ZMFApiLoader.h"

#include <mutex>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/MediaRuntime/ZMFStandInRuntime.h"

Z_DEFINE_CLASS_NAME(ZMFApiLoader);
Z_REGISTER_CLASS(ZMFApiLoader, &ZMFApiLoader::create);

namespace {

constexpr char kTag[] = "MFApiLoader";

std::mutex s_sharedLock;             // guards s_sharedLoader
ZMFApiLoader* s_sharedLoader = nullptr;  // held: one reference, set by setSharedLoader

}  // namespace

ZMFApiLoader::ZMFApiLoader() = default;
ZMFApiLoader::~ZMFApiLoader() = default;

ZRef<ZObject> ZMFApiLoader::create() {
    ZRef<ZMFApiLoader> loader(new ZMFApiLoader());
    // The system's media libraries, each only when the one before loaded.
    bool isSystemPresent = true;
    for (const char* name : {"mfplat.dll", "mf.dll", "dxva2.dll"}) {
        ZRef<ZDLL> library = ZDLL::dll();
        if (!library || library->load(ZString::constant(name).get()).failed()) {
            ZLog(kTag, loader.get(), kZLogDebug, "failed to load %s.", name);
            isSystemPresent = false;
            break;
        }
    }
    // Files of those names are not a runtime this build can call into: its
    // entry points are never taken from them.
    if (isSystemPresent)
        ZLog(kTag, loader.get(), kZLogDebug, "failed to load MFCreateMemoryBuffer.");
    // The in-process runtime stands in for the system's, with the encoders
    // its libraries can make.
    loader->m_runtime = ZMFStandInRuntime();
    loader->m_isLoaded = loader->m_runtime.get() != nullptr;
    ZLog(kTag, loader.get(), kZLogDebug, loader->m_isLoaded ? "using the in-process media runtime."
                                                    : "no in-process media runtime either.");
    return ZRef<ZObject>(loader.get());
}

ZRef<ZMFApiLoader> ZMFApiLoader::createWithRuntime(ZRef<ZMFRuntime> runtime) {
    ZRef<ZMFApiLoader> loader(new ZMFApiLoader());
    loader->m_isLoaded = runtime.get() != nullptr;
    loader->m_runtime = std::move(runtime);
    return loader;
}

ZRef<ZMFApiLoader> ZMFApiLoader::sharedLoader() {
    {
        std::lock_guard<std::mutex> hold(s_sharedLock);
        if (s_sharedLoader)
            return ZRef<ZMFApiLoader>(s_sharedLoader);
    }
    return ZSharedInstance<ZMFApiLoader>();
}

void ZMFApiLoader::setSharedLoader(ZRef<ZMFApiLoader> loader) {
    ZMFApiLoader* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_sharedLock);
        previous = s_sharedLoader;
        s_sharedLoader = loader.get();
        if (s_sharedLoader)
            s_sharedLoader->retain();
    }
    // Released outside the lock: the last release may run the destructor.
    if (previous)
        previous->release();
}

void* ZMFApiLoader::conformsTo(ZClassName name) { return ZConformsToChain<ZMFApiLoader, ZObject>(this, name); }

ZMFStatus ZMFApiLoader::MFStartup(uint32_t version, uint32_t flags) {
    return m_isLoaded ? m_runtime->startup(version, flags) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFShutdown() { return m_isLoaded ? m_runtime->shutdown() : kZMFFail; }

ZMFStatus ZMFApiLoader::MFCreateMemoryBuffer(uint32_t length, ZRef<ZMFMediaBuffer>& out) {
    return m_isLoaded ? m_runtime->createMemoryBuffer(length, out) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFCreateAlignedMemoryBuffer(uint32_t length, uint32_t alignment, ZRef<ZMFMediaBuffer>& out) {
    return m_isLoaded ? m_runtime->createAlignedMemoryBuffer(length, alignment, out) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFCreateSample(ZRef<ZMFSample>& out) {
    return m_isLoaded ? m_runtime->createSample(out) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFCreateMediaType(ZRef<ZMFMediaType>& out) {
    return m_isLoaded ? m_runtime->createMediaType(out) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFTEnumEx(const ZMFGuid& category, uint32_t flags, const ZMFGuid& inputSubtype,
                                  const ZMFGuid& outputSubtype, std::vector<ZRef<ZMFActivate>>& out) {
    return m_isLoaded ? m_runtime->enumTransforms(category, flags, inputSubtype, outputSubtype, out) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFFrameRateToAverageTimePerFrame(uint32_t numerator, uint32_t denominator, uint64_t* out) {
    return m_isLoaded ? m_runtime->frameRateToAverageTimePerFrame(numerator, denominator, out) : kZMFFail;
}

ZMFStatus ZMFApiLoader::MFCreateDXGIDeviceManager() { return kZMFFail; }

ZMFStatus ZMFApiLoader::createInstance(const ZMFGuid& clsid, ZRef<ZMFTransform>& out) {
    return m_isLoaded ? m_runtime->createInstance(clsid, out) : kZMFFail;
}
