// ZIntelHelper: how large a frame, in 16 x 16 macroblocks, the Intel
// hardware encoder takes: asks the Intel media dispatcher for the platform of
// each of four devices and keeps the smallest limit (Sandy and Ivy Bridge
// 2560 x 1440, later platforms 4096 x 4096). The probe runs in creation;
// 0 when no device answered.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZIntelMediaSDK;

class ZIntelHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Over the dispatcher of this machine, or the one given.
    static ZRef<ZIntelHelper> create(ZIntelMediaSDK* sdk = nullptr);
    void* conformsTo(ZClassName name) override;

    int64_t macroblocks() const { return m_macroblocks; }

protected:
    ZIntelHelper() = default;
    ~ZIntelHelper() override = default;

private:
    void probe(ZIntelMediaSDK& sdk);
    int64_t m_macroblocks = 0;
};
