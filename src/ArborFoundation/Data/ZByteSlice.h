// ZByteSlice: a run of bytes owned elsewhere, one piece of a gathered write.
#pragma once

#include <cstddef>

struct ZByteSlice {
    const void* bytes = nullptr;
    size_t length = 0;
};
