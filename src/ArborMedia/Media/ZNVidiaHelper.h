// ZNVidiaHelper: how large a frame, in 16 x 16 macroblocks, the NVIDIA
// hardware encoder takes: opens an encode session on each GPU through the
// vendor's encoder runtime (API 8.0 or later) and keeps the smallest
// maximum it reports. The probe runs in creation; 0 when nothing answered.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZNVidiaEncodeRuntime;

class ZNVidiaHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZNVidiaHelper> create(ZNVidiaEncodeRuntime* runtime = nullptr);
    void* conformsTo(ZClassName name) override;

    int64_t macroblocks() const { return m_macroblocks; }

protected:
    ZNVidiaHelper() = default;
    ~ZNVidiaHelper() override = default;

private:
    void probe(ZNVidiaEncodeRuntime& runtime);
    int64_t m_macroblocks = 0;
};
