// The fixed tables of the tile codec: the zigzag order, the quantisation
// base tables and the four standard Huffman tables of the JPEG baseline, and
// the divisors derived from the quantiser factor.
#pragma once

#include <cstdint>

// kZVSZigzag[k] is the natural (row-major) position of zigzag index k.
extern const uint8_t kZVSZigzag[64];

// Luminance and chrominance quantisation tables, row by row.
extern const uint8_t kZVSLuminanceBase[64];
extern const uint8_t kZVSChrominanceBase[64];

// A Huffman table as code-length counts (lengths 1 to 16) and symbols.
struct ZVSHuffmanTable {
    uint8_t counts[16];
    const uint8_t* symbols;
    int32_t symbolCount;
};

extern const ZVSHuffmanTable kZVSLuminanceDC;
extern const ZVSHuffmanTable kZVSChrominanceDC;
extern const ZVSHuffmanTable kZVSLuminanceAC;
extern const ZVSHuffmanTable kZVSChrominanceAC;

// The code and its length for every symbol; length 0 marks a symbol the
// table does not hold.
struct ZVSHuffmanCodes {
    uint16_t code[256];
    uint8_t length[256];
};

// Generates the canonical codes from the length counts.
void ZVSBuildHuffmanCodes(const ZVSHuffmanTable& huffman, ZVSHuffmanCodes& out);

// Divisors for natural position p = 8v + u: base[u][v] (the base read
// transposed) halved, times factor, clamped to 16..16384.
void ZVSBuildDivisors(int32_t factor, uint16_t luminance[64], uint16_t chrominance[64]);
