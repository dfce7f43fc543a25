// ZIntelMediaSDK: the calls the Intel hardware probe makes of the Intel
// media dispatcher (session open with an implementation and API version,
// version and platform queries, close). system() is the real dispatcher
// from libmfx; tests give the probe a double. Status codes are the
// dispatcher's own (0 success, negative failure).
//
// Threads: one probe at a time uses an object.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZIntelMediaSDK : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Session = void*;

    // The dispatcher of this machine (libmfx).
    static ZRef<ZIntelMediaSDK> system();
    void* conformsTo(ZClassName name) override;

    virtual int32_t initEx(int32_t implementation, uint16_t major, uint16_t minor, Session* out) = 0;
    virtual int32_t queryVersion(Session session, uint16_t* outMajor, uint16_t* outMinor) = 0;
    // The platform's code name (0 unknown).
    virtual int32_t queryPlatform(Session session, int32_t* outCodeName) = 0;
    virtual void close(Session session) = 0;

protected:
    ZIntelMediaSDK() = default;
    ~ZIntelMediaSDK() override = default;
};
