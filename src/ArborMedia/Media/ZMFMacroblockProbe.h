// ZMFMacroblockProbe: the largest frame, in 16 x 16 macroblocks, the
// hardware encoder of a vendor can take, from that vendor's probe (1 Intel,
// 2 NVIDIA, 3 AMD); 0 when unknown.
#pragma once

#include <cstdint>

class ZMFMacroblockProbe {
public:
    static int64_t probeVendor(int32_t vendor);
};
