#include "ArborMedia/GPU/ZNVidiaRuntime.h"

#include "ArborMedia/GPU/ZNVidiaRuntimeLinux.h"

Z_DEFINE_CLASS_NAME(ZNVidiaRuntime);

ZNVidiaRuntime::ZNVidiaRuntime() = default;

ZNVidiaRuntime::~ZNVidiaRuntime() = default;

ZRef<ZNVidiaRuntime> ZNVidiaRuntime::sharedRuntime() {
    // Built once; the loader keeps what it found for the life of the process.
    static ZNVidiaRuntime* const s_shared = [] {
        ZRef<ZNVidiaRuntime> runtime = ZNVidiaRuntimeLinux::create();
        return runtime.leakRef();
    }();
    return ZRef<ZNVidiaRuntime>(s_shared);
}
