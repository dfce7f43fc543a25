// The tile codec's classification and DCT on an OpenCL device.
//
// One work-group of 64 work items (local size 1 x 64) handles
// in_tilesPerWorkgroup tiles, eight at a time: work item l loads row l % 8 of
// the batch's tile l / 8. The rows of the eight tiles meet in local memory,
// eight work items classify one tile each, and then all 64 transform the DCT
// tiles of the batch one after the other, one pixel per work item.
//
// Result record of a tile (in_bytesPerTile bytes apart, bytes not listed are
// not written): byte 0 the type (0 black, 1 white, 2 solid, 3 black and
// white, 4 two colours, 7 DCT, 10 unchanged); type 2: red, green, blue at 1;
// type 3: eight row masks at 1 (1 = white); type 4: colour A, colour B and
// eight row masks (1 = colour B) at 1; type 7: 192 little-endian 16-bit
// coefficients at 2 (Y, Cb, Cr, natural order) and the hash at 386.
#pragma OPENCL EXTENSION cl_khr_byte_addressable_store : enable
// The colour conversion is rounded step by step, never fused, so that any
// device gives the same coefficients.
#pragma OPENCL FP_CONTRACT OFF

#define TILES_PER_BATCH 8

#define CONST_BITS 13
#define PASS1_BITS 2
#define FIX_0_298631336 2446
#define FIX_0_390180644 3196
#define FIX_0_541196100 4433
#define FIX_0_765366865 6270
#define FIX_0_899976223 7373
#define FIX_1_175875602 9633
#define FIX_1_501321110 12299
#define FIX_1_847759065 15137
#define FIX_1_961570560 16069
#define FIX_2_053119869 16819
#define FIX_2_562915447 20995
#define FIX_3_072711026 25172
#define DESCALE(x, n) (((x) + (1 << ((n)-1))) >> (n))

#define TYPE_BLACK 0
#define TYPE_WHITE 1
#define TYPE_SOLID 2
#define TYPE_BLACK_WHITE 3
#define TYPE_TWO_COLOURS 4
#define TYPE_DCT 7
#define TYPE_UNCHANGED 10

__constant sampler_t kPointSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

// The pixel at (x, y) as 0xRRGGBB; outside the image the nearest edge pixel.
uint readPixel(read_only image2d_t image, int x, int y) {
    const float4 c = read_imagef(image, kPointSampler, (int2)(x, y));
    const uint r = convert_uint(c.x * 255.0f);
    const uint g = convert_uint(c.y * 255.0f);
    const uint b = convert_uint(c.z * 255.0f);
    return (r << 16) | (g << 8) | b;
}

// A colour component: rounded half away from zero, clamped to 0..255 and
// centred on 0.
int centredSample(float value) {
    return clamp(convert_int(round(value)), 0, 255) - 128;
}

// One pass of the IJG integer DCT over 8 values at stride apart. The row
// pass (isColumnPass 0) keeps PASS1_BITS of extra precision; the column pass
// removes it and leaves the DCT scaled by 8.
void fdct8(__local int* d, int stride, int isColumnPass) {
    const int d0 = d[0], d1 = d[stride], d2 = d[2 * stride], d3 = d[3 * stride];
    const int d4 = d[4 * stride], d5 = d[5 * stride], d6 = d[6 * stride], d7 = d[7 * stride];
    int tmp0 = d0 + d7, tmp7 = d0 - d7;
    int tmp1 = d1 + d6, tmp6 = d1 - d6;
    int tmp2 = d2 + d5, tmp5 = d2 - d5;
    int tmp3 = d3 + d4, tmp4 = d3 - d4;
    const int tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    const int shift = isColumnPass ? CONST_BITS + PASS1_BITS : CONST_BITS - PASS1_BITS;
    if (isColumnPass) {
        d[0] = DESCALE(tmp10 + tmp11, PASS1_BITS);
        d[4 * stride] = DESCALE(tmp10 - tmp11, PASS1_BITS);
    } else {
        d[0] = (tmp10 + tmp11) * (1 << PASS1_BITS);
        d[4 * stride] = (tmp10 - tmp11) * (1 << PASS1_BITS);
    }
    int z1 = (tmp12 + tmp13) * FIX_0_541196100;
    d[2 * stride] = DESCALE(z1 + tmp13 * FIX_0_765366865, shift);
    d[6 * stride] = DESCALE(z1 + tmp12 * (-FIX_1_847759065), shift);
    z1 = tmp4 + tmp7;
    int z2 = tmp5 + tmp6;
    int z3 = tmp4 + tmp6;
    int z4 = tmp5 + tmp7;
    const int z5 = (z3 + z4) * FIX_1_175875602;
    tmp4 *= FIX_0_298631336;
    tmp5 *= FIX_2_053119869;
    tmp6 *= FIX_3_072711026;
    tmp7 *= FIX_1_501321110;
    z1 *= -FIX_0_899976223;
    z2 *= -FIX_2_562915447;
    z3 *= -FIX_1_961570560;
    z4 *= -FIX_0_390180644;
    z3 += z5;
    z4 += z5;
    d[7 * stride] = DESCALE(tmp4 + z1 + z3, shift);
    d[5 * stride] = DESCALE(tmp5 + z2 + z4, shift);
    d[3 * stride] = DESCALE(tmp6 + z2 + z3, shift);
    d[1 * stride] = DESCALE(tmp7 + z1 + z4, shift);
}

void storeColour(__global uchar* out, uint colour) {
    out[0] = (uchar)(colour >> 16);
    out[1] = (uchar)(colour >> 8);
    out[2] = (uchar)colour;
}

__kernel __attribute__((reqd_work_group_size(1, 64, 1))) void EncodeVectorized(
    uint in_tilesPerWorkgroup, uint in_bytesPerTile, __global uchar* out_data, read_only image2d_t image,
    read_only image2d_t lastImage, uint checkLastImage, uint rectX0, uint rectY0, uint rectW, uint rectH,
    __global const uint* quantTable) {
    __local uint pixels[TILES_PER_BATCH][64];
    __local uint rowUnchanged[TILES_PER_BATCH][8];
    __local uchar tileTypes[TILES_PER_BATCH];
    __local int blocks[3][64];
    __local uint hashWords[64];

    const uint l = get_local_id(1);
    const uint group = get_group_id(0);
    const uint tilesAcross = (rectW + 7) / 8;
    const uint tileCount = tilesAcross * ((rectH + 7) / 8);
    const uint first = group * in_tilesPerWorkgroup;

    // The batches that hold tiles of the rectangle: the same count for every
    // work item, so that all of them meet at every barrier.
    const uint groupTiles = first < tileCount ? min(in_tilesPerWorkgroup, tileCount - first) : 0;
    const uint batches = (groupTiles + TILES_PER_BATCH - 1) / TILES_PER_BATCH;
    for (uint batch = 0; batch < batches; ++batch) {
        const uint batchFirst = first + batch * TILES_PER_BATCH;

        // Load: one row of one tile per work item.
        {
            const uint slot = l / 8, row = l % 8;
            const uint tile = batchFirst + slot;
            uint unchanged = 0;
            if (tile < tileCount) {
                const int x0 = (int)(rectX0 + 8 * (tile % tilesAcross));
                const int y = (int)(rectY0 + 8 * (tile / tilesAcross) + row);
                unchanged = 1;
                for (int k = 0; k < 8; ++k) {
                    const uint p = readPixel(image, x0 + k, y);
                    pixels[slot][8 * row + k] = p;
                    if (checkLastImage && p != readPixel(lastImage, x0 + k, y))
                        unchanged = 0;
                }
            }
            rowUnchanged[slot][row] = unchanged;
        }
        barrier(CLK_LOCAL_MEM_FENCE);

        // Classify: one tile per work item of the first eight.
        if (l < TILES_PER_BATCH && batchFirst + l < tileCount) {
            __global uchar* record = out_data + (size_t)(batchFirst + l) * in_bytesPerTile;
            const uint a = pixels[l][0];
            uint b = a;
            bool isAllBlack = true, isAllWhite = true, isSolid = true, isTwoColours = true;
            bool isUnchanged = checkLastImage != 0;
            for (int i = 0; i < 64; ++i) {
                const uint p = pixels[l][i];
                isAllBlack = isAllBlack && p == 0;
                isAllWhite = isAllWhite && p == 0xFFFFFF;
                if (p != a) {
                    isSolid = false;
                    if (b == a)
                        b = p;
                    else if (p != b)
                        isTwoColours = false;
                }
            }
            for (int r = 0; r < 8; ++r)
                isUnchanged = isUnchanged && rowUnchanged[l][r] != 0;
            uchar type;
            if (isAllBlack) {
                type = TYPE_BLACK;
            } else if (isAllWhite) {
                type = TYPE_WHITE;
            } else if (isSolid) {
                type = TYPE_SOLID;
                storeColour(record + 1, a);
            } else if (isUnchanged) {
                type = TYPE_UNCHANGED;
            } else if (isTwoColours) {
                const bool isBlackWhite = (a == 0 && b == 0xFFFFFF) || (a == 0xFFFFFF && b == 0);
                // Black and white masks mark white pixels; the others mark B.
                const uint marked = isBlackWhite ? 0xFFFFFF : b;
                __global uchar* masks = record + (isBlackWhite ? 1 : 7);
                for (int r = 0; r < 8; ++r) {
                    uint mask = 0;
                    for (int k = 0; k < 8; ++k)
                        mask |= (pixels[l][8 * r + k] == marked ? 1u : 0u) << k;
                    masks[r] = (uchar)mask;
                }
                if (isBlackWhite) {
                    type = TYPE_BLACK_WHITE;
                } else {
                    type = TYPE_TWO_COLOURS;
                    storeColour(record + 1, a);
                    storeColour(record + 4, b);
                }
            } else {
                type = TYPE_DCT;
            }
            record[0] = type;
            tileTypes[l] = type;
        } else if (l < TILES_PER_BATCH) {
            tileTypes[l] = TYPE_UNCHANGED;  // past the rectangle: nothing to transform
        }
        barrier(CLK_LOCAL_MEM_FENCE);

        // Transform: every DCT tile of the batch with all 64 work items.
        // Every work item passes the same barriers whatever the tile's type;
        // only DCT tiles compute and write.
        for (uint slot = 0; slot < TILES_PER_BATCH; ++slot) {
            const bool isDCT = tileTypes[slot] == TYPE_DCT;
            __global uchar* record = out_data + (size_t)(batchFirst + slot) * in_bytesPerTile;
            const uint p = pixels[slot][l];
            const float r = (float)(p >> 16), g = (float)((p >> 8) & 0xFF), bl = (float)(p & 0xFF);
            blocks[0][l] = centredSample(0.29900f * r + 0.58700f * g + 0.11400f * bl + 0.5f);
            blocks[1][l] = centredSample(-0.16874f * r - 0.33126f * g + 0.50000f * bl + 128.5f);
            blocks[2][l] = centredSample(0.50000f * r - 0.41869f * g - 0.08131f * bl + 128.5f);
            barrier(CLK_LOCAL_MEM_FENCE);
            if (isDCT && l < 24)
                fdct8(&blocks[l / 8][8 * (l % 8)], 1, 0);
            barrier(CLK_LOCAL_MEM_FENCE);
            if (isDCT && l < 24)
                fdct8(&blocks[l / 8][l % 8], 8, 1);
            barrier(CLK_LOCAL_MEM_FENCE);
            const uint divisors = quantTable[l];
            int q[3];
            for (int c = 0; c < 3; ++c) {
                // Every work item divides, so a table not yet uploaded must
                // not make it divide by 0.
                const int divisor = max((int)(c == 0 ? divisors >> 16 : divisors & 0xFFFF), 1);
                q[c] = clamp(blocks[c][l], -8192, 8176) / divisor;
                const ushort bits = (ushort)(short)q[c];
                if (isDCT) {
                    record[2 + 128 * c + 2 * l] = (uchar)bits;
                    record[3 + 128 * c + 2 * l] = (uchar)(bits >> 8);
                }
            }
            const uint word = ((uint)q[0] << 20) | ((uint)q[1] << 10) | (uint)q[2];
            hashWords[l] = rotate(word, l % 32);
            barrier(CLK_LOCAL_MEM_FENCE);
            if (isDCT && l == 0) {
                uint hash = 0;
                for (int i = 0; i < 64; ++i)
                    hash ^= hashWords[i];
                record[386] = (uchar)hash;
                record[387] = (uchar)(hash >> 8);
                record[388] = (uchar)(hash >> 16);
                record[389] = (uchar)(hash >> 24);
            }
            barrier(CLK_LOCAL_MEM_FENCE);
        }
    }
}
