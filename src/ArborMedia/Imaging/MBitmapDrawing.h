// MBitmapDrawing: a bitmap that draws shapes, paths and text itself. Points,
// sizes and rects are in pixels, angles in radians. The bitmap keeps the
// drawing state (colours, line settings, transform, the current path).
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZArray;
class ZColor;
class ZFont;
class ZString;
struct ZMatrix4;

class MBitmapDrawing : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual void setFillColor(ZColor* color) = 0;
    virtual void setStrokeColor(ZColor* color) = 0;
    virtual void setTextColor(ZColor* color) = 0;
    // Smoothing of shapes and text.
    virtual void setAntialiased(bool isAntialiased) = 0;
    virtual void setLineWidth(double width) = 0;
    // Dash lengths; null means solid lines.
    virtual void setLineDash(const double* lengths, int32_t count) = 0;
    // Only the 2D affine part is used: m[0], m[1], m[4], m[5], m[12], m[13].
    virtual void setTransform(const ZMatrix4& matrix) = 0;
    // fillCircle then strokeCircle.
    virtual void fillAndStrokeCircle(ZPoint centre, double radius) = 0;
    virtual void fillCircle(ZPoint centre, double radius) = 0;
    virtual void strokeCircle(ZPoint centre, double radius) = 0;
    virtual void strokeLine(ZPoint from, ZPoint to) = 0;
    virtual void strokeArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise) = 0;
    // fillRect then strokeRect.
    virtual void fillAndStrokeRect(ZRect rect) = 0;
    virtual void fillRect(ZRect rect) = 0;
    virtual void strokeRect(ZRect rect) = 0;
    virtual void fillRoundedRect(ZRect rect, double radius) = 0;
    virtual void strokeRoundedRect(ZRect rect, double radius) = 0;
    // Path building: the current point, then lines and shapes added to it.
    virtual void moveTo(ZPoint point) = 0;
    virtual void addLineTo(ZPoint point) = 0;
    virtual void addCircle(ZPoint centre, double radius) = 0;
    // The rect is taken in whole pixels.
    virtual void addRect(ZRect rect) = 0;
    virtual void addRoundedRect(ZRect rect, double radius) = 0;
    virtual void addArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise) = 0;
    virtual void closePath() = 0;
    virtual void fillPath() = 0;
    // A gradient from start to end through the ZColor objects of colours,
    // placed at positions (one per colour).
    virtual void fillPathWithGradient(ZPoint start, ZPoint end, ZArray* colours, const double* positions) = 0;
    virtual void strokePath() = 0;
    virtual void resetPath() = 0;
    virtual void drawTextInRect(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode,
                                ZRect rect) = 0;
    virtual void drawTextAtPoint(ZString* string, ZFont* font, ZPoint point) = 0;
    virtual ZSize measureText(ZString* string, ZFont* font, int32_t lineBreakMode, ZSize maximumSize) = 0;
    virtual ZRect textBounds(ZString* string, ZFont* font) = 0;
    // Appends the advance width of each character of the string.
    virtual void characterAdvances(ZString* string, ZFont* font, std::vector<double>& advances) = 0;
    // The ABC widths of one character: leading bearing, glyph width,
    // trailing bearing.
    virtual void glyphMetrics(ZChar character, ZFont* font, double& a, double& b, double& c) = 0;
};
