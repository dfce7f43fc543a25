#include "ArborFoundation/Core/ZMem.h"

#include <cstdlib>
#include <cstring>

void* ZMemAlloc(size_t size) { return std::malloc(size); }
void* ZMemCalloc(size_t size) { return std::calloc(1, size); }
void* ZMemRealloc(void* p, size_t size) { return std::realloc(p, size); }
void ZMemZero(void* p, size_t size) {
    if (p && size)
        std::memset(p, 0, size);
}
void ZMemFree(void* p) { std::free(p); }
