// ZAMFRuntime: the calls the AMD hardware probe makes of the vendor's AMF
// runtime through its factory loader. system() looks for the runtime by its
// Linux name ("libamfrt64.so.1"); no declaration of its interface is
// available to this build, so a present library still fails to give a
// factory. Tests give the probe a double. Codes are the runtime's own
// (0 success).
//
// Threads: one probe at a time uses an object; the factory loader is shared
// through ZAMDLibrary.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZAMFRuntime : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Handle = void*;

    static ZRef<ZAMFRuntime> system();
    void* conformsTo(ZClassName name) override;

    // Loads the runtime and checks its version (AMFInit, AMFQueryVersion).
    virtual int32_t init(uint64_t version) = 0;
    virtual bool hasFactory() = 0;
    virtual void terminate() = 0;
    virtual int32_t createContext(Handle* out) = 0;
    virtual int32_t createComponent(Handle context, const char16_t* name, Handle* out) = 0;
    virtual int32_t setPropertyInt64(Handle component, const char16_t* name, int64_t value) = 0;
    virtual int32_t encoderCaps(Handle component, Handle* out) = 0;
    virtual int32_t inputCaps(Handle caps, Handle* out) = 0;
    virtual void widthRange(Handle inputCaps, int32_t* outMin, int32_t* outMax) = 0;
    virtual void heightRange(Handle inputCaps, int32_t* outMin, int32_t* outMax) = 0;
    // Terminate (contexts and components) and release.
    virtual void releaseObject(Handle object, bool isTerminated) = 0;

protected:
    ZAMFRuntime() = default;
    ~ZAMFRuntime() override = default;
};
