#include "ArborMedia/Media/ZMFMacroblockProbe.h"

int64_t ZMFMacroblockProbe::probeVendor(int32_t) { return 0; }
