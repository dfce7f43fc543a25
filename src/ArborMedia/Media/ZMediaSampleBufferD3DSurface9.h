// ZMediaSampleBufferD3DSurface9: a sample buffer over a lockable GPU surface.
// Lock maps the whole surface for reading and unlock releases it; bytes and
// length lock on demand and answer null and 0 when locking fails. The length
// is pitch x height. The buffer unlocks its surface when it goes.
#pragma once

#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/GPUBuffers/ZGPUSurface.h"

class ZMediaSampleBufferD3DSurface9 : public ZMediaSampleBuffer, public MMediaSampleBufferLocking {
    Z_DECLARE_CLASS();

public:
    // Over the surface (retained); with isLocked the caller has locked it
    // into lockedRect. height: the picture's rows.
    static ZRef<ZMediaSampleBufferD3DSurface9> initWithSurface(ZGPUSurface* surface, bool isLocked,
                                                               ZGPUMappedRect lockedRect, int64_t height);

    ZGPUSurface* surface() const { return m_surface.get(); }
    bool isLocked() const { return m_isLocked; }

    // kZOK when locked (at once when it already is); kZErrFail, logged, when
    // locking fails.
    ZResult lock() override;
    // Unlocks a locked surface (a failure is logged).
    void unlock() override;

    const uint8_t* bytes() const override;
    uint8_t* mutableBytes() override { return nullptr; }
    uint64_t length() const override;

    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZMediaSampleBufferD3DSurface9(ZGPUSurface* surface, bool isLocked, ZGPUMappedRect lockedRect, int64_t height);
    ~ZMediaSampleBufferD3DSurface9() override;

private:
    // bytes and length lock on demand, from const readers.
    ZResult lockOnDemand() const;

    ZRef<ZGPUSurface> m_surface;
    mutable bool m_isLocked = false;
    mutable ZGPUMappedRect m_lockedRect;
    int64_t m_height = 0;
};
