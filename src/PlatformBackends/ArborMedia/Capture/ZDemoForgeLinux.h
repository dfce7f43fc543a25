// ZDemoForgeLinux: the mirror display driver on this platform, where no such
// driver exists: it never finds its device (kZErrNotFound), so the capture
// thread manager makes screen copies current. Registered as the
// implementation of "ZDemoForge".
#pragma once

#include "ArborMedia/Capture/ZDemoForge.h"

class ZDemoForgeLinux : public ZDemoForge {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZResult findMirrorDevice() override { return kZErrNotFound; }
    ZResult attachOrDetach(ZIntRect, bool) override { return kZErrNotFound; }
    ZResult detachMirrorDisplay() override { return kZErrNotFound; }
    ZResult testDriver() override { return kZErrNotFound; }
    ZResult mapDriverMemory(bool) override { return kZErrNotFound; }
    ZResult unmapDriverMemory() override { return kZErrNotFound; }
    const uint8_t* changeBuffer() override { return nullptr; }
    const uint8_t* frameBuffer() override { return nullptr; }
    uint64_t frameBufferLength() override { return 0; }
    int64_t mirrorBytesPerPixel() override { return 0; }

protected:
    ZDemoForgeLinux() = default;
    ~ZDemoForgeLinux() override = default;
};
