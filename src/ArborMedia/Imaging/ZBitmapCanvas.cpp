#include "ArborMedia/Imaging/ZBitmapCanvas.h"

#include <cmath>
#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZAttributedString.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/MBitmapReadOnly.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZColor.h"
#include "ArborMedia/Imaging/ZFont.h"

Z_DEFINE_CLASS_NAME(ZBitmapCanvas);

ZRef<ZBitmapCanvas> ZBitmapCanvas::canvasWithBitmap(ZBitmap* bitmap) {
    ZRef<ZBitmapCanvas> canvas(new (std::nothrow) ZBitmapCanvas());
    if (canvas && bitmap)
        canvas->setBitmap(bitmap);
    return canvas;
}

ZRef<ZBitmapCanvas> ZBitmapCanvas::canvas() { return ZRef<ZBitmapCanvas>(new (std::nothrow) ZBitmapCanvas()); }

ZBitmapCanvas::~ZBitmapCanvas() {
    // The interface first, then the bitmap behind it.
    m_drawing = nullptr;
    m_bitmap = nullptr;
}

void* ZBitmapCanvas::conformsTo(ZClassName name) { return ZConformsToChain<ZBitmapCanvas, ZObject>(this, name); }

void ZBitmapCanvas::setBitmap(ZBitmap* bitmap) {
    m_drawing = ZRef<MBitmapDrawing>(ZConformsTo<MBitmapDrawing>(bitmap));
    m_bitmap = ZRef<ZBitmap>(bitmap);
}

ZRef<ZBitmapCanvas> ZBitmapCanvas::readOnlyCopy() const {
    if (!m_bitmap || !ZConformsTo<MBitmapReadOnly>(m_bitmap) || !m_bitmap->data())
        return nullptr;
    ZRef<ZBitmapGeneric> copy =
        ZBitmapGeneric::bitmapWithBytes(m_bitmap->format(), m_bitmap->size(), m_bitmap->bytesPerRow(),
                                        m_bitmap->isFlipped(), m_bitmap->data(), /*copy=*/true);
    if (!copy || !copy->data())
        return nullptr;
    return canvasWithBitmap(copy.get());
}

void ZBitmapCanvas::handBack(ZBitmapCanvas& copy) const {
    ZBitmap* pixels = copy.bitmap();
    if (MBitmapReadOnly* readOnly = ZConformsTo<MBitmapReadOnly>(m_bitmap))
        readOnly->replacePixels(pixels->data(), pixels->size(), pixels->bytesPerRow());
}

// Forwarding. Each passes its arguments on unchanged when the bitmap draws.
void ZBitmapCanvas::moveTo(ZPoint point) {
    if (m_drawing)
        m_drawing->moveTo(point);
}
void ZBitmapCanvas::addLineTo(ZPoint point) {
    if (m_drawing)
        m_drawing->addLineTo(point);
}
void ZBitmapCanvas::addCircle(ZPoint centre, double radius) {
    if (m_drawing)
        m_drawing->addCircle(centre, radius);
}
void ZBitmapCanvas::addRect(ZRect rect) {
    if (m_drawing)
        m_drawing->addRect(rect);
}
void ZBitmapCanvas::addRoundedRect(ZRect rect, double radius) {
    if (m_drawing)
        m_drawing->addRoundedRect(rect, radius);
}
void ZBitmapCanvas::addArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise) {
    if (m_drawing)
        m_drawing->addArc(centre, radius, startAngle, endAngle, isClockwise);
}
void ZBitmapCanvas::closePath() {
    if (m_drawing)
        m_drawing->closePath();
}
void ZBitmapCanvas::fillPath() {
    if (m_drawing)
        m_drawing->fillPath();
}
void ZBitmapCanvas::fillPathWithGradient(ZPoint start, ZPoint end, ZArray* colours, const double* positions) {
    if (m_drawing)
        m_drawing->fillPathWithGradient(start, end, colours, positions);
}
void ZBitmapCanvas::strokePath() {
    if (m_drawing)
        m_drawing->strokePath();
}
void ZBitmapCanvas::resetPath() {
    if (m_drawing)
        m_drawing->resetPath();
}
void ZBitmapCanvas::glyphMetrics(ZChar character, ZFont* font, double& a, double& b, double& c) {
    if (m_drawing)
        m_drawing->glyphMetrics(character, font, a, b, c);
}
void ZBitmapCanvas::setFillColor(ZColor* color) {
    if (m_drawing)
        m_drawing->setFillColor(color);
}
void ZBitmapCanvas::setStrokeColor(ZColor* color) {
    if (m_drawing)
        m_drawing->setStrokeColor(color);
}
void ZBitmapCanvas::setTextColor(ZColor* color) {
    if (m_drawing)
        m_drawing->setTextColor(color);
}
void ZBitmapCanvas::setAntialiased(bool isAntialiased) {
    if (m_drawing)
        m_drawing->setAntialiased(isAntialiased);
}
void ZBitmapCanvas::setLineWidth(double width) {
    if (m_drawing)
        m_drawing->setLineWidth(width);
}
void ZBitmapCanvas::setLineDash(const double* lengths, int32_t count) {
    if (m_drawing)
        m_drawing->setLineDash(lengths, count);
}
void ZBitmapCanvas::setTransform(const ZMatrix4& matrix) {
    if (m_drawing)
        m_drawing->setTransform(matrix);
}
void ZBitmapCanvas::fillAndStrokeCircle(ZPoint centre, double radius) {
    if (m_drawing)
        m_drawing->fillAndStrokeCircle(centre, radius);
}
void ZBitmapCanvas::fillCircle(ZPoint centre, double radius) {
    if (m_drawing)
        m_drawing->fillCircle(centre, radius);
}
void ZBitmapCanvas::strokeCircle(ZPoint centre, double radius) {
    if (m_drawing)
        m_drawing->strokeCircle(centre, radius);
}
void ZBitmapCanvas::strokeLine(ZPoint from, ZPoint to) {
    if (m_drawing)
        m_drawing->strokeLine(from, to);
}
void ZBitmapCanvas::strokeArc(ZPoint centre, double radius, double startAngle, double endAngle, bool isClockwise) {
    if (m_drawing)
        m_drawing->strokeArc(centre, radius, startAngle, endAngle, isClockwise);
}
void ZBitmapCanvas::fillAndStrokeRect(ZRect rect) {
    if (m_drawing)
        m_drawing->fillAndStrokeRect(rect);
}
void ZBitmapCanvas::fillRect(ZRect rect) {
    if (m_drawing)
        m_drawing->fillRect(rect);
}
void ZBitmapCanvas::strokeRect(ZRect rect) {
    if (m_drawing)
        m_drawing->strokeRect(rect);
}
void ZBitmapCanvas::fillRoundedRect(ZRect rect, double radius) {
    if (m_drawing)
        m_drawing->fillRoundedRect(rect, radius);
}
void ZBitmapCanvas::strokeRoundedRect(ZRect rect, double radius) {
    if (m_drawing)
        m_drawing->strokeRoundedRect(rect, radius);
}
void ZBitmapCanvas::drawTextInRect(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode,
                                   ZRect rect) {
    if (m_drawing)
        m_drawing->drawTextInRect(string, font, alignment, lineBreakMode, rect);
}
void ZBitmapCanvas::drawTextAtPoint(ZString* string, ZFont* font, ZPoint point) {
    if (m_drawing)
        m_drawing->drawTextAtPoint(string, font, point);
}
ZSize ZBitmapCanvas::measureText(ZString* string, ZFont* font, int32_t lineBreakMode, ZSize maximumSize) {
    return m_drawing ? m_drawing->measureText(string, font, lineBreakMode, maximumSize) : ZSize{};
}
ZSize ZBitmapCanvas::measureText(ZString* string, ZFont* font) {
    return measureText(string, font, 0, ZMakeSize(1000000, 1000000));
}
ZRect ZBitmapCanvas::textBounds(ZString* string, ZFont* font) {
    return m_drawing ? m_drawing->textBounds(string, font) : ZRect{};
}
void ZBitmapCanvas::characterAdvances(ZString* string, ZFont* font, std::vector<double>& advances) {
    if (m_drawing)
        m_drawing->characterAdvances(string, font, advances);
}

void ZBitmapCanvas::drawAttributedString(ZAttributedString* string, ZPoint point) {
    if (!m_drawing || !string)
        return;
    ZRef<ZString> text = string->string();
    ZRef<ZArray> attributes = string->attributes();
    if (!text || !attributes)
        return;
    const ZRef<ZString> foregroundKey = ZString::constant("CTForegroundColor");
    const ZRef<ZString> backgroundKey = ZString::constant("CTBackgroundColor");
    const ZRef<ZString> fontKey = ZString::constant("NSFont");
    float x = static_cast<float>(point.x);
    const double y = point.y;
    const ZRangeVector& runs = string->runs();
    for (uint64_t i = 0; i < runs.count(); ++i) {
        ZRef<ZDictionary> run(ZConformsTo<ZDictionary>(attributes->objectAtIndex(i)));
        if (!run)
            continue;
        ZRef<ZFont> font = run->objectForKeyOfClass<ZFont>(fontKey.get());
        if (!font)
            continue;
        ZRef<ZColor> foreground = run->objectForKeyOfClass<ZColor>(foregroundKey.get());
        ZRef<ZColor> background = run->objectForKeyOfClass<ZColor>(backgroundKey.get());
        ZRef<ZString> substring = text->substringWithRange(runs[i]);
        double width = 0, height = 0;
        if (font->hasFixedAdvance()) {
            width = static_cast<double>(substring->length()) * font->advance();
            height = font->lineHeight();
        } else {
            std::vector<double> advances;
            m_drawing->characterAdvances(substring.get(), font.get(), advances);
            for (double advance : advances)
                width += advance;
            height = ZRound(font->ascent() + 2 * font->descent());
        }
        if (background) {
            m_drawing->setFillColor(background.get());
            m_drawing->fillRect(ZMakeRect(ZRound(x), ZRound(y - std::ceil(font->ascent())), std::ceil(width),
                                          ZRound(height)));
        }
        if (foreground) {
            m_drawing->setTextColor(foreground.get());
            m_drawing->drawTextAtPoint(substring.get(), font.get(), ZMakePoint(x, y));
        }
        x += static_cast<float>(width);
    }
}
