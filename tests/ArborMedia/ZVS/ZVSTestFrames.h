// Helpers of the tile codec's tests: frames of 4-byte pixels and samples
// made from them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"

// A frame of width x height pixels, 4 bytes each, rows pitch bytes apart;
// set() takes red, green, blue and stores them in the subtype's byte order.
struct ZVSTestFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t subtype = kZMediaTypeRGBA;
    int64_t pitch = 0;
    std::vector<uint8_t> bytes;

    ZVSTestFrame(int32_t w, int32_t h, int32_t type = kZMediaTypeRGBA, int64_t rowPitch = 0)
        : width(w), height(h), subtype(type), pitch(rowPitch ? rowPitch : int64_t{w} * 4),
          bytes(static_cast<size_t>(pitch * h), 0) {}

    void set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &bytes[static_cast<size_t>(y * pitch + 4 * x)];
        p[subtype == kZMediaTypeRGBX ? 0 : 2] = r;
        p[1] = g;
        p[subtype == kZMediaTypeRGBX ? 2 : 0] = b;
    }
    void fill(uint8_t r, uint8_t g, uint8_t b) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                set(x, y, r, g, b);
    }
    // A smooth picture with some texture, like a photograph.
    void natural(double phase = 0.0) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const double u = x / 17.0 + phase, v = y / 13.0;
                const double t = ((x * 7 + y * 13) % 11) * 1.5;
                set(x, y, static_cast<uint8_t>(128 + 90 * std::sin(u) * std::cos(v * 0.7) + t),
                    static_cast<uint8_t>(120 + 80 * std::cos(u * 0.6 + v) + t),
                    static_cast<uint8_t>(110 + 70 * std::sin(v * 1.3 - u * 0.4) + t));
            }
        }
    }
    // Dark glyphs with grey edges on white; glyphs repeat along each line.
    void text() {
        fill(255, 255, 255);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t gx = x % 16, gy = y % 16;
                const int32_t glyph = (x / 16) % 3;
                const bool isInk = gy >= 3 && gy < 13 && ((gx == 4 + glyph) || (gy == 8 && gx >= 3 && gx < 12));
                const bool isEdge = gy >= 3 && gy < 13 && gx == 5 + glyph;
                if (isInk)
                    set(x, y, 0, 0, 0);
                else if (isEdge && glyph != 2)
                    set(x, y, 140, 140, 150);
                else if (glyph == 2 && gy == 2 && gx < 8)
                    set(x, y, 30, 60, 200);
            }
        }
    }
    // A photograph with flat areas of every kind in its top-left corner:
    // black, white, a solid colour, black and white with either colour
    // first, two colours, and a picture of three colours.
    void mixed() {
        natural();
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const auto grey = [&](uint8_t v) { set(x, y, v, v, v); };
                if (x < 16 && y < 16)
                    grey(0);
                else if (x < 32 && y < 8)
                    grey(255);
                else if (x < 40 && y < 8)
                    set(x, y, 20, 200, 90);
                else if (x >= 16 && x < 24 && y >= 8 && y < 16)
                    grey((x + y) % 3 ? 255 : 0);
                else if (x >= 24 && x < 32 && y >= 8 && y < 16)
                    grey(x == 24 || y == 8 ? 0 : 255);
                else if (x >= 32 && x < 40 && y >= 8 && y < 16)
                    set(x, y, x % 2 ? 200 : 10, 30, 60);
                else if (y >= 16 && y < 24 && x < 24)
                    set(x, y, (x * 37 + y * 11) % 3 ? 250 : 0, 250, static_cast<uint8_t>((x % 5) * 40));
            }
        }
    }

    ZRef<ZMediaSample> sample(const std::vector<ZIntRect>& changed, bool hasRects, double timestamp = 0.0) const {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(subtype);
        (void)type->setIntForKey(kZMediaTypeWidth, width);
        (void)type->setIntForKey(kZMediaTypeHeight, height);
        (void)type->setInt64ForKey(kZMediaTypePitch, pitch);
        ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(bytes.data(), bytes.size(), false);
        ZRef<ZMutableMediaSample> s = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, timestamp);
        if (hasRects) {
            ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
            rects->rects() = changed;
            (void)s->setAttachment(kZMediaSampleAttachmentRects, rects.get());
        }
        return s;
    }
    ZRef<ZMediaSample> fullSample(double timestamp = 0.0) const {
        return sample({{0, 0, width, height}}, true, timestamp);
    }

    // The same picture as a GPU texture of BGRA pixels (shared unless told
    // otherwise), as a capture hands frames to the OpenCL path.
    ZRef<ZMediaSample> textureSample(const std::vector<ZIntRect>& changed, bool hasRects, double timestamp = 0.0,
                                     bool isShared = true) const {
        ZGPUTextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = kZGPUFormatB8G8R8A8UNorm;
        desc.bindFlags = kZGPUBindShaderResource;
        desc.miscFlags = isShared ? uint32_t{kZGPUMiscShared} : 0u;
        ZRef<ZGPUTexture> texture;
        if (ZGPUTexture::create(desc, texture).failed())
            return ZRef<ZMediaSample>();
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = &bytes[static_cast<size_t>(y * pitch + 4 * x)];
                uint8_t* q = texture->bytes() + static_cast<size_t>(y) * texture->pitch() + 4 * x;
                const bool isRGB = subtype == kZMediaTypeRGBX;
                q[0] = p[isRGB ? 2 : 0];
                q[1] = p[1];
                q[2] = p[isRGB ? 0 : 2];
                q[3] = 255;
            }
        }
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        (void)type->setIntForKey(kZMediaTypeWidth, width);
        (void)type->setIntForKey(kZMediaTypeHeight, height);
        ZRef<ZMediaSampleBufferD3D11> buffer = ZMediaSampleBufferD3D11::initWithTexture(texture.get());
        ZRef<ZMutableMediaSample> s = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, timestamp);
        if (hasRects) {
            ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
            rects->rects() = changed;
            (void)s->setAttachment(kZMediaSampleAttachmentRects, rects.get());
        }
        return s;
    }
};
