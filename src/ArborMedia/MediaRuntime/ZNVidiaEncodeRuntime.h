// ZNVidiaEncodeRuntime: the calls the NVIDIA hardware probe makes of the
// vendor's encoder runtime and the CUDA driver. system() looks for the
// encoder library by its Linux name ("libnvidia-encode.so.1"); no declaration
// of that runtime's interface is available to this build, so when the
// library is present its entry points are still reported missing, and the
// probe answers "unknown". Tests give the probe a double. Codes are the
// runtime's own (0 success).
//
// Threads: one probe at a time uses an object.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborMedia/MediaRuntime/ZMFRuntimeTypes.h"

class ZNVidiaEncodeRuntime : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Handle = void*;

    static ZRef<ZNVidiaEncodeRuntime> system();
    void* conformsTo(ZClassName name) override;

    // The encoder library, then its two entry points.
    virtual bool loadEncodeLibrary() = 0;
    virtual bool hasEncodeFunctions() = 0;
    virtual int32_t cuInit(uint32_t flags) = 0;
    // The error's name, or null for an unknown code.
    virtual const char* cuErrorName(int32_t error) = 0;
    virtual int32_t cuDeviceGetCount(int32_t* out) = 0;
    // major × 16 + minor.
    virtual int32_t maxSupportedVersion(uint32_t* out) = 0;
    // Fills a function list of that version; outHasOpenSession says whether
    // its first entry is there.
    virtual int32_t createInstance(uint32_t listVersion, bool* outHasOpenSession) = 0;
    virtual int32_t cuDeviceGet(int32_t ordinal, int32_t* outDevice) = 0;
    virtual int32_t cuDeviceGetName(int32_t device, std::string* out) = 0;
    virtual int32_t cuCtxCreate(int32_t device, Handle* out) = 0;
    virtual int32_t cuCtxDestroy(Handle context) = 0;
    virtual int32_t openSession(uint32_t parametersVersion, Handle context, uint32_t apiVersion, Handle* out) = 0;
    virtual int32_t capsValue(Handle session, const ZMFGuid& codec, uint32_t capsVersion, int32_t capability,
                              int32_t* out) = 0;
    virtual int32_t destroySession(Handle session) = 0;

protected:
    ZNVidiaEncodeRuntime() = default;
    ~ZNVidiaEncodeRuntime() override = default;
};
