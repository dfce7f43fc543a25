// ZBitmapCanvas: draws into one ZBitmap.
//
// The software half works on the bitmap's pixel memory and handles the four
// pixel formats; it is the one place pixels change format. Colours are packed
// RGBA words (ZColor's layout: R bits 0-7, G 8-15, B 16-23, A 24-31); a BGRA
// colour has R and B exchanged; an RGB332 value has red in bits 0-2, green
// in 3-5 and blue in 6-7. Fills clip their rect to the bitmap; the other
// operations draw nothing unless every pixel they would touch lies inside
// the bitmap. Strides of 32-bit source and buffer rows are rounded down to a
// multiple of 4, those of 16-bit rows to a multiple of 2.
//
// The forwarding half passes shapes, paths and text to the bitmap's own
// MBitmapDrawing and does nothing (answers zero) for bitmaps without it.
//
// A bitmap answering MBitmapReadOnly is drawn into a copy that is handed
// back whole through replacePixels.
//
// Threads: no lock; the caller serialises use of the canvas and its bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class MBitmapDrawing;
class ZArray;
class ZAttributedString;
class ZBitmap;
class ZBitmapGeneric;
class ZColor;
class ZFont;
class ZString;
struct ZMatrix4;

class ZBitmapCanvas : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new canvas on the bitmap (not null), or null when memory is short.
    static ZRef<ZBitmapCanvas> canvasWithBitmap(ZBitmap* bitmap);
    // A new canvas without a bitmap; it draws nothing until setBitmap.
    static ZRef<ZBitmapCanvas> canvas();

    void* conformsTo(ZClassName name) override;

    // Replaces the bitmap (not null) and asks it again for MBitmapDrawing.
    void setBitmap(ZBitmap* bitmap);
    ZBitmap* bitmap() const { return m_bitmap.get(); }

    // Path operations, forwarded unchanged.
    virtual void moveTo(ZPoint point);
    virtual void addLineTo(ZPoint point);
    virtual void addCircle(ZPoint centre, double radius);
    virtual void addRect(ZRect rect);
    virtual void addRoundedRect(ZRect rect, double radius);
    virtual void addArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise);
    virtual void closePath();
    virtual void fillPath();
    virtual void fillPathWithGradient(ZPoint start, ZPoint end, ZArray* colours, const double* positions);
    virtual void strokePath();
    virtual void resetPath();
    virtual void glyphMetrics(ZChar character, ZFont* font, double& a, double& b, double& c);

    // State, shapes and text, forwarded unchanged.
    void setFillColor(ZColor* color);
    void setStrokeColor(ZColor* color);
    void setTextColor(ZColor* color);
    void setAntialiased(bool isAntialiased);
    void setLineWidth(double width);
    void setLineDash(const double* lengths, int32_t count);
    void setTransform(const ZMatrix4& matrix);
    void fillAndStrokeCircle(ZPoint centre, double radius);
    void fillCircle(ZPoint centre, double radius);
    void strokeCircle(ZPoint centre, double radius);
    void strokeLine(ZPoint from, ZPoint to);
    void strokeArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise);
    void fillAndStrokeRect(ZRect rect);
    void fillRect(ZRect rect);
    void strokeRect(ZRect rect);
    void fillRoundedRect(ZRect rect, double radius);
    void strokeRoundedRect(ZRect rect, double radius);
    void drawTextInRect(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode, ZRect rect);
    void drawTextAtPoint(ZString* string, ZFont* font, ZPoint point);
    // Zero without MBitmapDrawing.
    ZSize measureText(ZString* string, ZFont* font, int32_t lineBreakMode, ZSize maximumSize);
    // Line-break mode 0 within 1,000,000 x 1,000,000.
    ZSize measureText(ZString* string, ZFont* font);
    // Zero without MBitmapDrawing.
    ZRect textBounds(ZString* string, ZFont* font);
    void characterAdvances(ZString* string, ZFont* font, std::vector<double>& advances);
    // Each run with an "NSFont" ZFont, from the point (x, y on the baseline)
    // onwards: its "CTBackgroundColor" fills the run's box, its
    // "CTForegroundColor" draws its text; x advances by the run's width.
    // Runs without a font are skipped. Nothing without MBitmapDrawing.
    void drawAttributedString(ZAttributedString* string, ZPoint point);

    // The part of the rect inside the bitmap: an empty rect (width or height
    // 0 or less) when they do not overlap.
    void clipRect(ZIntRect& rect) const;

    // Fills (clipped). 32-bit bitmaps store the value as it is; 16-bit ones
    // take it as a colour.
    void fillRectWithPixel(uint32_t value, ZIntRect rect);
    // The colour in the bitmap's format.
    void fillRectWithColor(uint32_t color, ZIntRect rect);
    void fillRectWithBGRAColor(uint32_t color, ZIntRect rect);
    void fillRectWithRGB332Color(uint8_t value, ZIntRect rect);
    // 16-bit bitmaps store the word as it is, whichever 16-bit format either
    // side has; 32-bit ones expand it by the named format.
    void fillRectWithRGB555Color(uint16_t value, ZIntRect rect);
    void fillRectWithRGB565Color(uint16_t value, ZIntRect rect);
    // Locks the bitmap and fills all of it with the colour.
    void clearWithColor(ZColor* color);

    // Blocks of source pixels drawn with their top-left corner at the point.
    // RGBA32 rows: copied into RGBA32, R and B exchanged into BGRA32,
    // converted into the 16-bit formats.
    void drawRGBA32Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    void drawBGRA32Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    // 32-bit rows copied into either 32-bit format unchanged; 16-bit bitmaps
    // take them as RGBA32.
    void drawNativePixels32(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    // 16-bit bitmaps copy the words; 32-bit ones expand by the named format.
    void drawRGB555Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    void drawRGB565Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    // 3 bytes a pixel into bytes 0-2 of 32-bit pixels, byte 3 255; 16-bit
    // bitmaps are left as they are.
    void drawRGB24Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    void drawRGB332Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    // Two pixels a byte, high nibble first; n is gray 16 * n.
    void drawGray4Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    // One bit a pixel, most significant first, rows starting on a byte: set
    // bits get the foreground colour, clear bits the background when opaque
    // and stay untouched otherwise.
    void drawMonoPixels(const uint8_t* bits, ZIntSize size, int64_t bytesPerRow, ZIntPoint point,
                        uint32_t foreground, uint32_t background, bool isOpaque);
    // Pixel (x, y) takes bit y * width + x, least significant first, of a bit
    // stream whose start advances by bytesPerRow after each row; the values
    // are stored as they are. The 32-bit form draws into 32-bit bitmaps, the
    // 16-bit form into 16-bit ones.
    void drawMonoPixelsLSB(const uint8_t* bits, uint32_t foreground, uint32_t background, ZIntSize size,
                           int64_t bytesPerRow, ZIntPoint point);
    void drawMonoPixelsLSB(const uint8_t* bits, uint16_t foreground, uint16_t background, ZIntSize size,
                           int64_t bytesPerRow, ZIntPoint point);
    // The mask walked as drawMonoPixelsLSB; each set bit takes the next of
    // the packed source pixels. count (when not null) gets the pixels
    // written. RGBA32 sources are stored as they are into 32-bit bitmaps.
    void drawMaskedRGB332Pixels(const uint8_t* mask, const uint8_t* pixels, ZIntSize size, int64_t maskBytesPerRow,
                                ZIntPoint point, int64_t* count);
    void drawMaskedRGBA32Pixels(const uint8_t* mask, const uint8_t* pixels, ZIntSize size,
                                int64_t maskBytesPerRow, ZIntPoint point, int64_t* count);

    // The whole source through the draw operation of its format.
    void drawBitmapAt(ZBitmap* source, ZIntPoint point);
    // The source rect into the destination rect: equal sizes draw through
    // the operation of the source's format, different sizes scale with
    // bilinear fixed-point interpolation between bitmaps of one format.
    void drawBitmap(ZBitmap* source, ZIntRect sourceRect, ZIntRect destinationRect);
    // Fills the whole bitmap from the source, keeping its edges and repeating
    // a middle band; the rect's components are fractions of the source size.
    // Bytes are copied without format conversion.
    void drawBitmapStretched(ZBitmap* source, ZRect fractions);
    // Alpha-blends the source (same format) at the point, shortened to fit;
    // nothing for a point outside the bitmap.
    void blendBitmap(ZBitmap* source, ZIntPoint point, bool isPremultiplied);
    // A block moved within the bitmap; the two may overlap.
    void copyRect(ZIntRect source, ZIntPoint destination);
    void copyBlock8x8(ZIntPoint source, ZIntPoint destination);
    // 32-bit bitmaps: alpha 255 where the mask bit (most significant first) is
    // set, 0 where it is clear, from the top-left corner.
    void applyMonoAlphaMask(const uint8_t* bits, int64_t bytesPerRow, ZIntSize size);

    // The rect copied into a buffer: 32-bit bitmaps copy their pixels as
    // they are, 16-bit ones expand into the named order.
    void readRGBA32Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow);
    void readBGRA32Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow);
    // 16-bit bitmaps copy their words; 32-bit ones convert.
    void readRGB555Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow);
    void readRGB565Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow);
    // A new bitmap of this one's format holding a copy of the rect; null for
    // a rect outside the bitmap, other formats, or when memory is short.
    ZRef<ZBitmapGeneric> bitmapWithRect(ZIntRect rect);

protected:
    ZBitmapCanvas() = default;
    ~ZBitmapCanvas() override;

private:
    // True when the bitmap has pixels and the rect (of non-negative size)
    // lies inside it.
    bool holds(ZIntRect rect) const;
    // Address of pixel (x, y); the caller has checked it.
    uint8_t* pixelAddress(int64_t x, int64_t y) const;
    // Stores the value in every pixel of the clipped rect, 4 or 2 bytes.
    void fill32(uint32_t value, ZIntRect rect);
    void fill16(uint16_t value, ZIntRect rect);
    // Copies a block of rows whose pixels already have the bitmap's layout.
    void copyRows(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point);
    // A canvas on a copy of a bitmap that answers MBitmapReadOnly, null
    // otherwise; handBack returns the copy's pixels to the bitmap.
    ZRef<ZBitmapCanvas> readOnlyCopy() const;
    void handBack(ZBitmapCanvas& copy) const;

    ZRef<ZBitmap> m_bitmap;            // the target
    ZRef<MBitmapDrawing> m_drawing;    // m_bitmap's drawing interface, or null
};
