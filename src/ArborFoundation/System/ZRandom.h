// The process's random numbers: the seed of the C library's pseudo-random
// generator and the system's source of cryptographic random bytes.
// Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

// Seeds rand() with the low 32 bits of the current file time XOR-ed with its
// high 32 bits.
void ZSeedRandomFromTime();

// A 32-bit value from ZSecureRandomBytes. The first call in the process seeds
// rand() (ZSeedRandomFromTime). Should the secure source ever fail, the value
// comes from rand() instead (logged once when the failures begin), so the answer
// is always a freshly drawn value, never whatever happened to be in memory.
uint32_t ZRandom32();

// Fills the buffer with bytes from the kernel's cryptographic generator
// (getrandom). kZOK; kZErrFail when the generator is unavailable or fails;
// kZErrInvalidArguments for a null buffer with a non-zero length.
ZResult ZSecureRandomBytes(void* buffer, uint32_t length);

// The generator behind ZSecureRandomBytes: true when the whole buffer was
// filled.
using ZSecureRandomSource = bool (*)(void* buffer, uint32_t length);
// Tests: replaces the generator (null restores the kernel's).
void ZSetSecureRandomSourceForTesting(ZSecureRandomSource source);
