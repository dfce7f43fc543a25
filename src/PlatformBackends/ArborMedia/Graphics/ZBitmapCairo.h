// ZBitmapCairo: the platform bitmap, registered as the implementation of
// "ZBitmapPlatform" so that ZBitmap::platformBitmap makes one. Its pixels
// live in a cairo image surface: RGB565 bitmaps in a 16-bit RGB565 surface,
// every other format (RGB555 too) in a 32-bit premultiplied surface whose
// bytes are B, G, R, A. It draws shapes, paths, dashes, gradients and the 2D
// transform through cairo and text through pango (alignment, wrapping and
// ellipsizing by line-break mode, right-to-left); glyph ABC widths come from
// FreeType through ZFontFreeType.
//
// Pixels are addressed between lockPixels and unlockPixels, which nest: the
// first lock flushes cairo's drawing into the pixels and the last unlock
// tells cairo they changed, so writes through rowAddress land. Drawing while
// the caller holds pixel locks hands the pixels to cairo and back around the
// operation.
//
// Threads: pixel access, resizing, copying and drawing take the bitmap's
// recursive lock; the drawing state (colours, line settings, transform, the
// current path) is set by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/MBitmapPlatform.h"
#include "ArborMedia/Imaging/ZBitmap.h"

class ZData;
class ZMutableData;
class ZMutex;

class ZBitmapCairo : public ZBitmap, public MBitmapPlatform, public MBitmapDrawing {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: an empty bitmap (size 0 x 0, no pixels); null
    // when the graphics libraries cannot start or memory is short.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> description() const override { return ZBitmap::description(); }
    // A new bitmap of this format and size holding a copy of the pixels.
    ZRef<ZObject> copy() const override;

    // MBitmapPlatform: the options are not used.
    void initWithOptions(const void* options) override;

    // A new surface of the size in the format's storage; the old pixels are
    // gone, even for the same size. A size no surface can have leaves none
    // (data() null).
    void setSize(ZIntSize size) override;
    void lockPixels() override;
    void unlockPixels() override;
    // 2 for RGB565, 4 for every other code.
    int32_t bytesPerPixel() const override;
    int64_t bytesPerRow() const override;
    uint8_t* rowAddress(int64_t row) const override;
    uint8_t* data() const override;
    ZIntSize size() const override;
    // bytesPerPixel * width * height; -1 before the first surface.
    int64_t dataSize() const override;

    // The pixels packed row after row without stride padding.
    ZRef<ZMutableData> pixelData();
    // Text in the rect from its top-left corner; the rect's height does not
    // limit it. alignment 0 start, 1 end, 2 centre.
    void drawTextInRectWithDirection(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode,
                                     ZRect rect, bool isRightToLeft);

    // MBitmapDrawing.
    void setFillColor(ZColor* color) override;
    void setStrokeColor(ZColor* color) override;
    void setTextColor(ZColor* color) override;
    void setAntialiased(bool isAntialiased) override;
    void setLineWidth(double width) override;
    void setLineDash(const double* lengths, int32_t count) override;
    void setTransform(const ZMatrix4& matrix) override;
    void fillAndStrokeCircle(ZPoint centre, double radius) override;
    void fillCircle(ZPoint centre, double radius) override;
    void strokeCircle(ZPoint centre, double radius) override;
    void strokeLine(ZPoint from, ZPoint to) override;
    // The arc of the circle inscribed in the square (x, y, r, r) in whole
    // pixels: the point is the square's corner, not the centre.
    void strokeArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise) override;
    void fillAndStrokeRect(ZRect rect) override;
    void fillRect(ZRect rect) override;
    void strokeRect(ZRect rect) override;
    // These two use the current path and leave it empty.
    void fillRoundedRect(ZRect rect, double radius) override;
    void strokeRoundedRect(ZRect rect, double radius) override;
    void moveTo(ZPoint point) override;
    void addLineTo(ZPoint point) override;
    void addCircle(ZPoint centre, double radius) override;
    void addRect(ZRect rect) override;
    void addRoundedRect(ZRect rect, double radius) override;
    void addArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise) override;
    void closePath() override;
    void fillPath() override;
    // Repeats beyond the end points; the first and last colours at its ends.
    void fillPathWithGradient(ZPoint start, ZPoint end, ZArray* colours, const double* positions) override;
    void strokePath() override;
    void resetPath() override;
    void drawTextInRect(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode, ZRect rect) override;
    // The point is the bottom-left corner of the text's bounds.
    void drawTextAtPoint(ZString* string, ZFont* font, ZPoint point) override;
    // (width, height + 2) of the text laid out within the size.
    ZSize measureText(ZString* string, ZFont* font, int32_t lineBreakMode, ZSize maximumSize) override;
    // The text's logical bounds without trailing spaces.
    ZRect textBounds(ZString* string, ZFont* font) override;
    // Each UTF-16 unit measured alone, a space as "t"; a lone surrogate 0.
    void characterAdvances(ZString* string, ZFont* font, std::vector<double>& advances) override;
    // Zeros unless the font is a ZFontFreeType with a glyph for it.
    void glyphMetrics(ZChar character, ZFont* font, double& a, double& b, double& c) override;

    struct Native;

protected:
    ZBitmapCairo();
    ~ZBitmapCairo() override;

private:
    // The common frame of every drawing operation: lock, surface handed to
    // cairo, work, pixels back to the caller.
    template <typename Work>
    void draw(Work&& work);
    // Makes the bitmap 1 x 1 when it has no surface yet (measuring).
    void ensureSurfaceLocked();
    void applyAntialiasLocked();

    ZRef<ZMutex> m_lock;     // recursive; guards the surface, the context and the pixel lock
    Native* m_native;        // cairo surface and context, pango state; owned
    ZIntSize m_size;
    int32_t m_pixelLocks = 0;
    uint32_t m_strokeColor = 0xFF000000;  // packed RGBA
    uint32_t m_fillColor = 0xFF000000;
    uint32_t m_textColor = 0xFF000000;
    double m_lineWidth = 1.0;
    std::vector<double> m_dash;  // empty: solid
    double m_transform[6] = {1, 0, 0, 1, 0, 0};  // xx, yx, xy, yy, x0, y0
    bool m_isAntialiased = false;
};
