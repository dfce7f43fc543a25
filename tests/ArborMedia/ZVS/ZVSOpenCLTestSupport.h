// Set-up of the tile codec's OpenCL tests: the kernel runs on PoCL's CPU
// device, which the product does not take; PoCL keeps its compiled kernels
// in a temporary folder of this test process, so a program built twice in
// one process is compiled once, and nothing is left behind.
#pragma once

#include <cstdlib>
#include <string>

#include "ArborMedia/ZVS/ZVSOpenCL.h"
#include "Support/ZTemporaryDirectory.h"

// Call before the first OpenCL use of the process.
inline void ZVSPrepareOpenCL() {
    static ZTemporaryDirectory cache;
    static const bool isSet = setenv("POCL_CACHE_DIR", cache.path().c_str(), 1) == 0;
    (void)isSet;  // without it PoCL uses its default cache folder, which works as well
    ZVSOpenCL::setAcceptsCPUDeviceForTesting(/*accepts=*/true);
}
