// ZMFApiLoader: the process-wide way to the media runtime. Made once by the
// class registry, it looks for the system's media libraries ("mfplat.dll",
// "mf.dll", "dxva2.dll") with the run-time library loader; on this platform
// they are never a runtime it can call, so it takes the in-process stand-in
// (ZMFStandInRuntime: AAC on libavcodec, H.264 on OpenH264) and forwards to
// it. Only without the stand-in's encoders does the loader report "not
// loaded", every call answering kZMFFail, which leaves the media-runtime
// encoders unavailable. A loader made over another in-process runtime
// (createWithRuntime) forwards to that one; the Direct3D 11 entry points are
// never present here.
//
// Any thread: the loader does not change after construction. The shared
// loader can be replaced (setSharedLoader) before users take it.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborMedia/MediaRuntime/ZMFRuntimeTypes.h"

class ZMFActivate;
class ZMFAttributes;
class ZMFMediaBuffer;
class ZMFRuntime;
class ZMFSample;
class ZMFTransform;
using ZMFMediaType = ZMFAttributes;

class ZMFApiLoader : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: looks for the system's libraries, then takes
    // the stand-in runtime.
    static ZRef<ZObject> create();
    // A loader over an in-process runtime; null runtime: not loaded.
    static ZRef<ZMFApiLoader> createWithRuntime(ZRef<ZMFRuntime> runtime);
    // The shared loader (the one set with setSharedLoader, else the
    // registry's), retained; null when there is none.
    static ZRef<ZMFApiLoader> sharedLoader();
    // Makes loader the shared one; null returns to the registry's.
    static void setSharedLoader(ZRef<ZMFApiLoader> loader);

    void* conformsTo(ZClassName name) override;

    bool isLoaded() const { return m_isLoaded; }
    bool isDXGILoaded() const { return m_isLoaded && m_isDXGILoaded; }

    ZMFStatus MFStartup(uint32_t version, uint32_t flags);
    ZMFStatus MFShutdown();
    ZMFStatus MFCreateMemoryBuffer(uint32_t length, ZRef<ZMFMediaBuffer>& out);
    ZMFStatus MFCreateAlignedMemoryBuffer(uint32_t length, uint32_t alignment, ZRef<ZMFMediaBuffer>& out);
    ZMFStatus MFCreateSample(ZRef<ZMFSample>& out);
    ZMFStatus MFCreateMediaType(ZRef<ZMFMediaType>& out);
    ZMFStatus MFTEnumEx(const ZMFGuid& category, uint32_t flags, const ZMFGuid& inputSubtype,
                        const ZMFGuid& outputSubtype, std::vector<ZRef<ZMFActivate>>& out);
    ZMFStatus MFFrameRateToAverageTimePerFrame(uint32_t numerator, uint32_t denominator, uint64_t* out);
    // Needs the DXGI entry points: kZMFFail here.
    ZMFStatus MFCreateDXGIDeviceManager();
    // Makes a transform by class id (the platform's in-process class
    // creation), kZMFFail when not loaded.
    ZMFStatus createInstance(const ZMFGuid& clsid, ZRef<ZMFTransform>& out);

protected:
    ZMFApiLoader();
    ~ZMFApiLoader() override;

private:
    ZRef<ZMFRuntime> m_runtime;  // null when not loaded
    bool m_isLoaded = false;
    bool m_isDXGILoaded = false;
};
