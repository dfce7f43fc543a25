// Benchmark steps whose failure would make the figures meaningless.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "ArborFoundation/Core/ZResult.h"

// Ends the program with the step's name and code when the step failed: a
// benchmark that went on would time work that was never done.
inline void ZBenchRequire(ZResult result, const char* step) {
    if (result.ok())
        return;
    std::fprintf(stderr, "benchmark step failed: %s: %d (%s)\n", step, result.code(), ZResultName(result));
    std::abort();
}
