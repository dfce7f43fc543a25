// ZMediaSampleBufferDXGI: a sample buffer over a mapped GPU surface. Lock maps
// the surface for reading once; it then stays mapped (unlock does nothing)
// until the buffer goes, which unmaps it. Bytes are readable only while
// locked; the length is the mapped region, pitch x rows, for the 16-bit,
// 8-bit and 32-bit single-plane formats, and 0 otherwise. Consumers locate
// rows through the pitch keys of the sample's type, not the length.
#pragma once

#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/GPUBuffers/ZGPUSurface.h"

class ZMediaSampleBufferDXGI : public ZMediaSampleBuffer, public MMediaSampleBufferLocking {
    Z_DECLARE_CLASS();

public:
    // Over the surface (retained); with isMapped the caller has mapped it
    // into mappedRect and the buffer starts locked.
    static ZRef<ZMediaSampleBufferDXGI> initWithSurface(ZGPUSurface* surface, bool isMapped,
                                                        ZGPUMappedRect mappedRect);

    ZGPUSurface* surface() const { return m_surface.get(); }
    bool isLocked() const { return m_isLocked; }

    // kZOK when locked (at once when it already is); kZErrFail, logged, when
    // mapping fails.
    ZResult lock() override;
    // Nothing: the surface stays mapped until the buffer goes.
    void unlock() override;

    // The mapped rows while locked, else null.
    const uint8_t* bytes() const override;
    // Always null: mapped for reading only.
    uint8_t* mutableBytes() override { return nullptr; }
    uint64_t length() const override;

    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZMediaSampleBufferDXGI(ZGPUSurface* surface, bool isMapped, ZGPUMappedRect mappedRect);
    // Unmaps a locked surface.
    ~ZMediaSampleBufferDXGI() override;

private:
    ZRef<ZGPUSurface> m_surface;
    bool m_isLocked = false;
    ZGPUMappedRect m_mappedRect;
};
