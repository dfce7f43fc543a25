// RFBFramebuffer: the framebuffer of a remote frame-buffer screen stream. A
// canvas that owns a bitmap of a chosen format and size and offers the pixel
// operations a rectangle-based decoder needs (solid fills, raw rectangles in
// 1- to 32-bit encodings, 8 x 8 block copies) with source strides derived
// from the rectangle width, plus an accumulated dirty rectangle and a scale
// for the viewer side.
//
// The operations take rectangles and points from the stream: each is checked
// against the current bitmap first. A draw or copy that would touch a pixel
// outside the bitmap draws nothing; fills are cut to the bitmap. A source
// buffer holds at least the rows the rect asks for (height rows of the
// stride) and is read only when the rect fits.
//
// Threads: every operation takes the framebuffer's recursive lock, so a
// decoder thread and a viewer thread may share one framebuffer. Call this
// class's operations, not the canvas's, from more than one thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapCanvas.h"

class ZMutex;

class RFBFramebuffer : public ZBitmapCanvas {
    Z_DECLARE_CLASS();

public:
    // A new framebuffer without a bitmap. With hasExternalBitmap set it never
    // makes its bitmap itself: the owner supplies it through setBitmap.
    // Null when memory is short.
    static ZRef<RFBFramebuffer> framebuffer(bool hasExternalBitmap);

    void* conformsTo(ZClassName name) override;

    // The canvas's setBitmap under the lock.
    void setBitmap(ZBitmap* bitmap);
    // Makes the bitmap this format (an empty ZBitmapGeneric unless the
    // bitmap is external), sizing it to the old bitmap's size with the old
    // pixels carried over, or to the physical size when there was none.
    void setInternalFormat(ZBitmapFormat format);
    // Records the size and resizes the bitmap when there is one (its pixels
    // are not kept): kZOK, or kZErrFail when the pixels cannot be had.
    ZResult setPhysicalSize(ZIntSize size);
    ZIntSize physicalSize() const;

    // The bitmap's; -1, 0 or null without a bitmap.
    ZBitmapFormat currentFormat() const;
    // bytesPerRow * height.
    int64_t frameLength() const;
    uint8_t* data() const;
    int64_t bytesPerRow() const;
    ZIntSize size() const;

    double scale() const;
    void setScale(double scale);
    // Kept for the owner; nothing here reads it.
    bool stateFlag() const;
    void setStateFlag(bool flag);
    ZRef<ZObject> attachment() const;
    void setAttachment(ZObject* attachment);

    // Solid fills from a value in the stream's encoding.
    void fillRGB332(const uint8_t* value, ZIntRect rect);
    // RGB555 into an RGB555 bitmap, RGB565 otherwise.
    void fill16(const uint8_t* value, ZIntRect rect);
    void fillPixel32(const uint8_t* value, ZIntRect rect);
    // A packed RGBA colour.
    void fillColor32(const uint8_t* value, ZIntRect rect);

    // Raw rectangles; rows of the stride the encoding gives for the width.
    // 1 bit a pixel, most significant first: set white, clear black.
    void drawMono(const uint8_t* bits, ZIntRect rect);
    void drawGray4(const uint8_t* bits, ZIntRect rect);
    void drawRGB332(const uint8_t* bytes, ZIntRect rect);
    // RGB555 words into an RGB555 bitmap, RGB565 otherwise.
    void draw16(const uint8_t* pixels, ZIntRect rect);
    void drawRGB24(const uint8_t* bytes, ZIntRect rect);
    void drawNative32(const uint8_t* pixels, ZIntRect rect);
    void drawRGBA32(const uint8_t* pixels, ZIntRect rect);
    // Rows rowLength pixels apart; a row length below the width draws nothing.
    void drawRGBA32(const uint8_t* pixels, ZIntRect rect, int64_t rowLength);
    void drawBGRA32(const uint8_t* pixels, ZIntRect rect, int64_t rowLength);
    // An 8 x 8 block from (sx, sy) to (dx, dy); nothing when a coordinate is
    // negative or either block reaches outside the bitmap.
    void copyBlock(int16_t sx, int16_t sy, int16_t dx, int16_t dy);
    // The 8 x 8 block above (x, y) copied to (x, y); only for x >= 0, y > 7.
    void copyBlockFromAbove(int16_t x, int16_t y);

    // The dirty rectangle: the union of the rects added since the reset, cut
    // to the bitmap (its origin at 0 or more, its far edges inside).
    void resetDirtyRect();
    void addDirtyRect(ZIntRect rect);
    bool hasDirtyRect() const;
    ZIntRect dirtyRect() const;
    // The dirty rectangle divided by the scale, cut to the bounds; all zero
    // when the scale is not a positive finite number.
    ZIntRect scaledDirtyRect(ZIntSize bounds) const;

protected:
    explicit RFBFramebuffer(bool hasExternalBitmap);
    ~RFBFramebuffer() override;

private:
    // True when the bitmap has pixels and the rect lies wholly inside it.
    bool fitsLocked(ZIntRect rect) const;
    ZResult setPhysicalSizeLocked(ZIntSize size);

    ZRef<ZMutex> m_lock;          // recursive; guards everything below and the canvas
    ZIntSize m_physicalSize;      // the last size set
    double m_scale = 1.0;         // viewer scale for scaledDirtyRect
    bool m_stateFlag = false;     // the owner's
    bool m_hasExternalBitmap;     // the owner supplies the bitmap
    ZIntRect m_dirtyRect;         // accumulated since the last reset
    ZRef<ZObject> m_attachment;   // held for the owner
};
