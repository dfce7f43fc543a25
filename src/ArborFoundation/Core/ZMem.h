// Allocation wrappers: the process heap with no bookkeeping of their own.
#pragma once

#include <cstddef>

void* ZMemAlloc(size_t size);
// One zero-filled block of size bytes.
void* ZMemCalloc(size_t size);
void* ZMemRealloc(void* p, size_t size);
void ZMemZero(void* p, size_t size);
void ZMemFree(void* p);
