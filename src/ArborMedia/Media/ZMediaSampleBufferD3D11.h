// ZMediaSampleBufferD3D11: a sample buffer that hands a GPU texture over
// without copying. Its memory store stays empty: bytes and mutableBytes
// answer null and length 0; consumers take the texture.
#pragma once

#include "ArborMedia/Media/ZMediaSampleBuffer.h"

class ZGPUTexture;

class ZMediaSampleBufferD3D11 : public ZMediaSampleBuffer {
    Z_DECLARE_CLASS();

public:
    // Holds the texture (retained; null allowed).
    static ZRef<ZMediaSampleBufferD3D11> initWithTexture(ZGPUTexture* texture);

    ZGPUTexture* texture() const { return m_texture.get(); }

    const uint8_t* bytes() const override { return nullptr; }
    uint8_t* mutableBytes() override { return nullptr; }
    uint64_t length() const override { return 0; }

    // "ZMediaSampleD3D11:" and the texture's size, format, usage and flags,
    // or "ZMediaSampleD3D11, no texture.".
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    explicit ZMediaSampleBufferD3D11(ZGPUTexture* texture);
    ~ZMediaSampleBufferD3D11() override;

private:
    ZRef<ZGPUTexture> m_texture;
};
