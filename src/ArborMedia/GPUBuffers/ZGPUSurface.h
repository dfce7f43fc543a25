// ZGPUSurface: a memory-backed stand-in for a mappable GPU surface over a
// ZGPUTexture: its description, and mapping its rows for reading. Mapping
// twice without an unmap fails, as the graphics API does; tests can make
// the description, mapping or unmapping fail to drive the error paths.
//
// Threads: no lock; one user at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"

// A mapped region: bytes from one row to the next, and the first row.
struct ZGPUMappedRect {
    int32_t pitch = 0;
    uint8_t* bits = nullptr;
};

class ZGPUSurface : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A surface over the texture (retained); null for a null texture.
    static ZRef<ZGPUSurface> surfaceWithTexture(ZGPUTexture* texture);

    ZGPUTexture* texture() const { return m_texture.get(); }
    // kZOK with the description, or kZErrFail when asked to fail.
    ZResult getDesc(ZGPUTextureDesc& out) const;
    // kZOK with the rows, or kZErrFail when already mapped or asked to fail.
    ZResult map(ZGPUMappedRect& out);
    // kZOK, or kZErrFail when not mapped or asked to fail (it stays mapped).
    ZResult unmap();
    bool isMapped() const { return m_isMapped; }
    // How often map succeeded.
    int32_t mapCount() const { return m_mapCount; }

    // Failure switches for tests.
    void setFailsDesc(bool fails) { m_failsDesc = fails; }
    void setFailsMap(bool fails) { m_failsMap = fails; }
    void setFailsUnmap(bool fails) { m_failsUnmap = fails; }

    void* conformsTo(ZClassName name) override;

protected:
    explicit ZGPUSurface(ZGPUTexture* texture);
    ~ZGPUSurface() override;

private:
    ZRef<ZGPUTexture> m_texture;
    bool m_isMapped = false;
    int32_t m_mapCount = 0;
    bool m_failsDesc = false;
    bool m_failsMap = false;
    bool m_failsUnmap = false;
};
