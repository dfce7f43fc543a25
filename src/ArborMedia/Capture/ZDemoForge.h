// ZDemoForge: the mirror display driver as the mirror capture thread uses
// it: find the mirror device, attach it to the desktop for a screen
// rectangle and detach it, test it, and map its memory: a change buffer (a
// counter word and a ring of drawing records) and a frame buffer (the
// mirrored surface).
//
// The platform's driver registers under "ZDemoForge"; create() makes it.
// What the mapped memory holds is written by the driver at any time and is
// not trusted: readers check every index and rectangle against the limits
// below and the lengths answered here.
//
// Threads: one user at a time (the capture thread holds its lock around
// every call).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

// The change buffer: a little-endian uint32 counter (the index of the next
// record the driver writes), then kZDemoForgeRecordCount records of
// kZDemoForgeRecordSize bytes: type (uint32), left, top, right, bottom
// (int32 each), then bytes nobody reads.
inline constexpr uint64_t kZDemoForgeRecordCount = 20000;
inline constexpr uint64_t kZDemoForgeRecordSize = 52;
inline constexpr uint64_t kZDemoForgeChangeBufferLength = 4 + kZDemoForgeRecordCount * kZDemoForgeRecordSize;
// A record that repaints the whole screen; types 1 .. 18 otherwise carry a
// rectangle, the rest are ignored.
inline constexpr uint32_t kZDemoForgeRecordScreen = 11;
inline constexpr uint32_t kZDemoForgeLastRecordType = 18;

class ZDemoForge : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new driver of the first registered implementation, or null.
    static ZRef<ZDemoForge> create();

    void* conformsTo(ZClassName name) override;

    // kZOK when the mirror display device exists, kZErrNotFound when not.
    virtual ZResult findMirrorDevice() = 0;
    // Attaches the mirror for the screen rectangle; on a failure it detaches
    // again and answers the attach's result.
    virtual ZResult attachOrDetach(ZIntRect screenRect, bool isBacking) = 0;
    virtual ZResult detachMirrorDisplay() = 0;
    virtual ZResult testDriver() = 0;
    // Maps the buffers; with expectFrameBuffer a missing frame buffer fails.
    virtual ZResult mapDriverMemory(bool expectFrameBuffer) = 0;
    virtual ZResult unmapDriverMemory() = 0;
    // The mapped buffers (kZDemoForgeChangeBufferLength bytes of change
    // buffer; frameBufferLength bytes of frame buffer), or null.
    virtual const uint8_t* changeBuffer() = 0;
    virtual const uint8_t* frameBuffer() = 0;
    virtual uint64_t frameBufferLength() = 0;
    // Bytes per pixel of the attached mirror (4, or 2 after a 16-bit
    // attach), 0 when not attached.
    virtual int64_t mirrorBytesPerPixel() = 0;

protected:
    ZDemoForge() = default;
    ~ZDemoForge() override = default;
};
