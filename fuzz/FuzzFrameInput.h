// The input reader the frame encoders' fuzz targets share: it hands out the
// fuzzer's bytes front to back as bytes, 64-bit values and coordinates, and
// zeros once the bytes run out.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzFrameInput {
    const uint8_t* data;
    size_t size;
    size_t position = 0;

    uint8_t byte() { return position < size ? data[position++] : 0; }
    int64_t wide() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | byte();
        return static_cast<int64_t>(v);
    }
    // A small signed value most of the time, any 64-bit value sometimes.
    int64_t coordinate() {
        const uint8_t kind = byte();
        return kind < 240 ? static_cast<int64_t>(kind) - 40 : wide();
    }
    // base moved by a coordinate; a sum past the 64-bit range wraps around
    // rather than overflowing, so a far value stays a far value.
    int64_t offsetFrom(int64_t base) {
        return static_cast<int64_t>(static_cast<uint64_t>(base) + static_cast<uint64_t>(coordinate()));
    }
    bool isEmpty() const { return position >= size; }
};
