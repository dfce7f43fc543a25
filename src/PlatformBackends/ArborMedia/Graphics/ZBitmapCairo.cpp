#include "PlatformBackends/ArborMedia/Graphics/ZBitmapCairo.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Threads/ZMutex.h"
#include "ArborMedia/Geometry/ZMatrix4.h"
#include "ArborMedia/Imaging/ZColor.h"
#include "ArborMedia/Imaging/ZFont.h"
#include "PlatformBackends/ArborMedia/Graphics/ZCairoInitializer.h"
#include "PlatformBackends/ArborMedia/Graphics/ZFontFreeType.h"

Z_DEFINE_CLASS_NAME(ZBitmapCairo);
Z_REGISTER_IMPLEMENTATION(ZBitmapCairo, MBitmapPlatform, &ZBitmapCairo::create, 1);

struct ZBitmapCairo::Native {
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;
    // Text layouts are made in this context, kept for the surface's life: a
    // context per layout would look the font up again for every string.
    PangoContext* text = nullptr;
    ZRef<ZCairoInitializer> graphics;  // keeps the libraries set up

    void destroy() {
        if (text)
            g_object_unref(text);
        if (context)
            cairo_destroy(context);
        if (surface)
            cairo_surface_destroy(surface);
        text = nullptr;
        context = nullptr;
        surface = nullptr;
    }
};

namespace {

using Guard = std::lock_guard<ZMutex>;

cairo_format_t storageFormat(ZBitmapFormat format) {
    return format == kZBitmapFormatRGB565 ? CAIRO_FORMAT_RGB16_565 : CAIRO_FORMAT_ARGB32;
}

void setSource(cairo_t* cr, uint32_t packed) {
    cairo_set_source_rgba(cr, (packed & 0xFF) / 255.0, (packed >> 8 & 0xFF) / 255.0, (packed >> 16 & 0xFF) / 255.0,
                          (packed >> 24 & 0xFF) / 255.0);
}

// The current path filled, or stroked, with the stored state; the path stays.
void fillWith(cairo_t* cr, uint32_t color) {
    setSource(cr, color);
    cairo_fill_preserve(cr);
}

void strokeWith(cairo_t* cr, uint32_t color, double width, const std::vector<double>& dash) {
    setSource(cr, color);
    cairo_set_line_width(cr, width);
    cairo_set_dash(cr, dash.data(), static_cast<int>(dash.size()), 0);
    cairo_stroke_preserve(cr);
}

// Angles of the clockwise flag's convention as cairo's start and end.
void arcAngles(double start, double end, bool isClockwise, double& from, double& to) {
    const double sign = isClockwise ? 1 : -1;
    const double first = isClockwise ? end : start;
    const double other = isClockwise ? start : end;
    from = first * sign;
    to = from + (other - first) * sign;
}

void addArcPath(cairo_t* cr, double cx, double cy, double r, double start, double end, bool isClockwise) {
    double from = 0, to = 0;
    arcAngles(start, end, isClockwise, from, to);
    if (to >= from)
        cairo_arc(cr, cx, cy, r, from, to);
    else
        cairo_arc_negative(cr, cx, cy, r, from, to);
}

void addRoundedRectPath(cairo_t* cr, ZRect r, double radius) {
    constexpr double pi = std::numbers::pi;
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    cairo_move_to(cr, x, y + radius);
    cairo_line_to(cr, x, y + h - radius);
    addArcPath(cr, x + radius, y + h - radius, radius, pi, 3 * pi / 2, false);
    cairo_line_to(cr, x + w - radius, y + h);
    addArcPath(cr, x + w - radius, y + h - radius, radius, 3 * pi / 2, 2 * pi, false);
    cairo_line_to(cr, x + w, y + radius);
    addArcPath(cr, x + w - radius, y + radius, radius, 0, pi / 2, false);
    cairo_line_to(cr, x + radius, y);
    addArcPath(cr, x + radius, y + radius, radius, pi / 2, pi, false);
    cairo_close_path(cr);
}

// The string as UTF-8; empty for none. Lone surrogates make it empty.

// A pango layout for the cairo context in the font, hinting off so that
// advances are the face's own, or null. The text context is made on first
// use and follows the cairo context's transform.
PangoLayout* makeLayout(ZBitmapCairo::Native& native, ZFont* font) {
    cairo_t* cr = native.context;
    if (!cr || !font)
        return nullptr;
    if (!native.text) {
        native.text = pango_cairo_create_context(cr);
        if (!native.text)
            return nullptr;
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(native.text, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(native.text, FALSE);
    }
    // Smoothing of text follows the shapes'.
    const cairo_antialias_t antialias =
        cairo_get_antialias(cr) == CAIRO_ANTIALIAS_NONE ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY;
    const cairo_font_options_t* current = pango_cairo_context_get_font_options(native.text);
    if (!current || cairo_font_options_get_antialias(current) != antialias) {
        cairo_font_options_t* options = current ? cairo_font_options_copy(current) : cairo_font_options_create();
        cairo_font_options_set_antialias(options, antialias);
        pango_cairo_context_set_font_options(native.text, options);
        cairo_font_options_destroy(options);
    }
    pango_cairo_update_context(cr, native.text);
    pango_context_set_base_dir(native.text, PANGO_DIRECTION_LTR);  // a right-to-left call sets its own
    PangoLayout* layout = pango_layout_new(native.text);
    if (!layout)
        return nullptr;

    PangoFontDescription* description = pango_font_description_new();
    ZRef<ZString> name = font->name();
    const std::string family = ZStringToUTF8(name.get());
    pango_font_description_set_family(description, family.empty() ? "Arial" : family.c_str());
    const int32_t style = font->style();
    pango_font_description_set_weight(description, (style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, (style & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    const double size = std::isfinite(font->size()) ? std::clamp<double>(font->size(), 0, 100000) : 0;
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    return layout;
}

// Applies a line-break mode: wrapping as the mode says; the no-wrap modes
// (3, 4, 5, drawing only) stay on one line and end, or for the path modes
// middle, in an ellipsis.
void applyLineBreak(PangoLayout* layout, int32_t mode, bool isDrawing) {
    pango_layout_set_wrap(layout, mode == 1 ? PANGO_WRAP_CHAR : mode == 2 ? PANGO_WRAP_WORD : PANGO_WRAP_WORD_CHAR);
    if (isDrawing && (mode == 3 || mode == 4 || mode == 5)) {
        pango_layout_set_height(layout, -1);  // one line
        pango_layout_set_ellipsize(layout, mode == 4 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_MIDDLE);
    }
}

// Pixels from pango units, clamped to what an int holds.
int pangoUnits(double pixels) {
    const double units = pixels * PANGO_SCALE;
    if (!(units > 0))
        return 0;
    return units >= 2147483647.0 ? 2147483647 : static_cast<int>(units);
}

}  // namespace

ZRef<ZObject> ZBitmapCairo::create() {
    ZRef<ZCairoInitializer> graphics = ZCairoInitializer::shared();
    if (!graphics)
        return {};
    ZRef<ZBitmapCairo> bitmap(new (std::nothrow) ZBitmapCairo());
    if (!bitmap || !bitmap->m_native)
        return {};
    bitmap->m_lock = ZMutex::create();
    if (!bitmap->m_lock)
        return {};
    bitmap->m_native->graphics = graphics;
    return ZRef<ZObject>(static_cast<ZBitmap*>(bitmap.get()));
}

ZBitmapCairo::ZBitmapCairo() : m_native(new (std::nothrow) Native) {}

ZBitmapCairo::~ZBitmapCairo() {
    if (m_native)
        m_native->destroy();
    delete m_native;
}

void* ZBitmapCairo::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBitmapCairo, ZBitmap, MBitmapPlatform, MBitmapDrawing>(this, name);
}

void ZBitmapCairo::initWithOptions(const void* options) { (void)options; }

ZRef<ZObject> ZBitmapCairo::copy() const {
    ZRef<ZObject> object = create();
    ZBitmapCairo* copy = ZConformsTo<ZBitmapCairo>(object);
    if (!copy)
        return {};
    Guard guard(*m_lock);
    copy->setFormat(m_format);
    copy->setSize(m_size);
    if (!m_native->surface || !copy->m_native->surface)
        return object;
    cairo_surface_flush(m_native->surface);
    cairo_surface_flush(copy->m_native->surface);
    const int64_t rowBytes = int64_t{bytesPerPixel()} * m_size.width;
    for (int64_t y = 0; y < m_size.height; ++y)
        memcpy(copy->rowAddress(y), rowAddress(y), static_cast<size_t>(rowBytes));
    cairo_surface_mark_dirty(copy->m_native->surface);
    return object;
}

void ZBitmapCairo::setSize(ZIntSize size) {
    Guard guard(*m_lock);
    m_native->destroy();
    m_size = size;
    // cairo takes int sides; anything else has no surface.
    if (size.width < 0 || size.height < 0 || size.width > INT32_MAX || size.height > INT32_MAX)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(storageFormat(m_format), static_cast<int>(size.width),
                                                          static_cast<int>(size.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_t* context = cairo_create(surface);
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
        return;
    }
    m_native->surface = surface;
    m_native->context = context;
    applyAntialiasLocked();
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m_transform[0], m_transform[1], m_transform[2], m_transform[3], m_transform[4],
                      m_transform[5]);
    cairo_set_matrix(context, &matrix);
}

void ZBitmapCairo::applyAntialiasLocked() {
    if (m_native->context)
        cairo_set_antialias(m_native->context, m_isAntialiased ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
}

void ZBitmapCairo::lockPixels() {
    Guard guard(*m_lock);
    if (!m_native->surface)
        return;
    if (m_pixelLocks++ == 0)
        cairo_surface_flush(m_native->surface);
}

void ZBitmapCairo::unlockPixels() {
    Guard guard(*m_lock);
    if (!m_native->surface || m_pixelLocks == 0)
        return;
    if (--m_pixelLocks == 0)
        cairo_surface_mark_dirty(m_native->surface);
}

int32_t ZBitmapCairo::bytesPerPixel() const { return m_format == kZBitmapFormatRGB565 ? 2 : 4; }

int64_t ZBitmapCairo::bytesPerRow() const {
    return m_native->surface ? cairo_image_surface_get_stride(m_native->surface) : 0;
}

uint8_t* ZBitmapCairo::rowAddress(int64_t row) const {
    uint8_t* first = data();
    return first ? first + row * bytesPerRow() : nullptr;
}

uint8_t* ZBitmapCairo::data() const {
    return m_native->surface ? cairo_image_surface_get_data(m_native->surface) : nullptr;
}

ZIntSize ZBitmapCairo::size() const { return m_size; }

int64_t ZBitmapCairo::dataSize() const {
    if (!m_native->surface)
        return -1;
    return int64_t{bytesPerPixel()} * m_size.width * m_size.height;
}

ZRef<ZMutableData> ZBitmapCairo::pixelData() {
    Guard guard(*m_lock);
    const int64_t rowBytes = int64_t{bytesPerPixel()} * m_size.width;
    ZRef<ZMutableData> out = ZMutableData::dataWithCapacity(data() ? static_cast<size_t>(rowBytes * m_size.height) : 0);
    if (!out || !m_native->surface)
        return out;
    lockPixels();
    for (int64_t y = 0; y < m_size.height; ++y) {
        if (out->appendBytes(rowAddress(y), static_cast<size_t>(rowBytes)).failed()) {
            unlockPixels();
            return {};
        }
    }
    unlockPixels();
    return out;
}

template <typename Work>
void ZBitmapCairo::draw(Work&& work) {
    Guard guard(*m_lock);
    cairo_t* cr = m_native->context;
    if (!cr)
        return;
    // Writes the caller made through rowAddress reach cairo first, and what
    // cairo drew reaches the pixels the caller still holds.
    if (m_pixelLocks > 0)
        cairo_surface_mark_dirty(m_native->surface);
    work(cr);
    if (m_pixelLocks > 0)
        cairo_surface_flush(m_native->surface);
}

void ZBitmapCairo::setFillColor(ZColor* color) { m_fillColor = color ? color->packedValue() : 0xFF000000; }

void ZBitmapCairo::setStrokeColor(ZColor* color) { m_strokeColor = color ? color->packedValue() : 0xFF000000; }

void ZBitmapCairo::setTextColor(ZColor* color) { m_textColor = color ? color->packedValue() : 0xFF000000; }

void ZBitmapCairo::setAntialiased(bool isAntialiased) {
    Guard guard(*m_lock);
    m_isAntialiased = isAntialiased;
    applyAntialiasLocked();
}

void ZBitmapCairo::setLineWidth(double width) { m_lineWidth = width; }

void ZBitmapCairo::setLineDash(const double* lengths, int32_t count) {
    if (lengths && count > 0)
        m_dash.assign(lengths, lengths + count);
    else
        m_dash.clear();
}

void ZBitmapCairo::setTransform(const ZMatrix4& matrix) {
    Guard guard(*m_lock);
    const float* m = matrix.m;
    const double values[6] = {m[0], m[1], m[4], m[5], m[12], m[13]};
    std::copy(values, values + 6, m_transform);
    if (!m_native->context)
        return;
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, values[0], values[1], values[2], values[3], values[4], values[5]);
    // A singular matrix would put the context in an error state for good.
    if (cairo_matrix_invert(&cm) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_matrix_init(&cm, values[0], values[1], values[2], values[3], values[4], values[5]);
    cairo_set_matrix(m_native->context, &cm);
}

namespace {

// Runs a shape operation on a fresh path and puts the caller's path back.
template <typename Shape>
void withOwnPath(cairo_t* cr, Shape&& shape) {
    cairo_path_t* saved = cairo_copy_path(cr);
    cairo_new_path(cr);
    shape();
    cairo_new_path(cr);
    if (saved) {
        if (saved->status == CAIRO_STATUS_SUCCESS)
            cairo_append_path(cr, saved);
        cairo_path_destroy(saved);
    }
}

}  // namespace

void ZBitmapCairo::fillAndStrokeCircle(ZPoint c, double r) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_arc(cr, c.x, c.y, r, 0, 2 * std::numbers::pi);
            fillWith(cr, m_fillColor);
            strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        });
    });
}

void ZBitmapCairo::fillCircle(ZPoint c, double r) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_arc(cr, c.x, c.y, r, 0, 2 * std::numbers::pi);
            fillWith(cr, m_fillColor);
        });
    });
}

void ZBitmapCairo::strokeCircle(ZPoint c, double r) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_arc(cr, c.x, c.y, r, 0, 2 * std::numbers::pi);
            strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        });
    });
}

void ZBitmapCairo::strokeLine(ZPoint from, ZPoint to) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_move_to(cr, from.x, from.y);
            cairo_line_to(cr, to.x, to.y);
            strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        });
    });
}

void ZBitmapCairo::strokeArc(ZPoint corner, double radius, double start, double end, bool isClockwise) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            // The square (x, y, r, r) in whole pixels holds the circle.
            const double x = std::trunc(corner.x), y = std::trunc(corner.y), side = std::trunc(radius);
            addArcPath(cr, x + side / 2, y + side / 2, side / 2, start, end, isClockwise);
            strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        });
    });
}

void ZBitmapCairo::fillAndStrokeRect(ZRect r) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            fillWith(cr, m_fillColor);
            strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        });
    });
}

void ZBitmapCairo::fillRect(ZRect r) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            fillWith(cr, m_fillColor);
        });
    });
}

void ZBitmapCairo::strokeRect(ZRect r) {
    draw([&](cairo_t* cr) {
        withOwnPath(cr, [&] {
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        });
    });
}

void ZBitmapCairo::fillRoundedRect(ZRect r, double radius) {
    draw([&](cairo_t* cr) {
        addRoundedRectPath(cr, r, radius);
        fillWith(cr, m_fillColor);
        cairo_new_path(cr);
    });
}

void ZBitmapCairo::strokeRoundedRect(ZRect r, double radius) {
    draw([&](cairo_t* cr) {
        addRoundedRectPath(cr, r, radius);
        strokeWith(cr, m_strokeColor, m_lineWidth, m_dash);
        cairo_new_path(cr);
    });
}

void ZBitmapCairo::moveTo(ZPoint p) {
    Guard guard(*m_lock);
    if (m_native->context)
        cairo_move_to(m_native->context, p.x, p.y);
}

void ZBitmapCairo::addLineTo(ZPoint p) {
    Guard guard(*m_lock);
    if (m_native->context)
        cairo_line_to(m_native->context, p.x, p.y);
}

void ZBitmapCairo::addCircle(ZPoint c, double r) {
    Guard guard(*m_lock);
    if (!m_native->context)
        return;
    cairo_new_sub_path(m_native->context);
    cairo_arc(m_native->context, c.x, c.y, r, 0, 2 * std::numbers::pi);
    cairo_close_path(m_native->context);
}

void ZBitmapCairo::addRect(ZRect r) {
    Guard guard(*m_lock);
    if (m_native->context)
        cairo_rectangle(m_native->context, std::trunc(r.x), std::trunc(r.y), std::trunc(r.width), std::trunc(r.height));
}

void ZBitmapCairo::addRoundedRect(ZRect r, double radius) {
    Guard guard(*m_lock);
    if (m_native->context)
        addRoundedRectPath(m_native->context, r, radius);
}

void ZBitmapCairo::addArc(ZPoint c, double radius, double start, double end, bool isClockwise) {
    Guard guard(*m_lock);
    if (m_native->context)
        addArcPath(m_native->context, c.x, c.y, radius, start, end, isClockwise);
}

void ZBitmapCairo::closePath() {
    Guard guard(*m_lock);
    if (m_native->context)
        cairo_close_path(m_native->context);
}

void ZBitmapCairo::fillPath() {
    draw([&](cairo_t* cr) { fillWith(cr, m_fillColor); });
}

void ZBitmapCairo::strokePath() {
    draw([&](cairo_t* cr) { strokeWith(cr, m_strokeColor, m_lineWidth, m_dash); });
}

void ZBitmapCairo::resetPath() {
    Guard guard(*m_lock);
    if (m_native->context)
        cairo_new_path(m_native->context);
}

void ZBitmapCairo::fillPathWithGradient(ZPoint start, ZPoint end, ZArray* colours, const double* positions) {
    if (!colours || !positions || colours->count() == 0)
        return;
    draw([&](cairo_t* cr) {
        cairo_pattern_t* pattern =
            cairo_pattern_create_linear(std::trunc(start.x), std::trunc(start.y), std::trunc(end.x), std::trunc(end.y));
        for (uint64_t i = 0; i < colours->count(); ++i) {
            const ZColor* color = ZConformsTo<ZColor>(colours->objectAtIndexUnretained(i));
            const uint32_t packed = color ? color->packedValue() : 0xFF000000;
            cairo_pattern_add_color_stop_rgba(pattern, positions[i], (packed & 0xFF) / 255.0,
                                              (packed >> 8 & 0xFF) / 255.0, (packed >> 16 & 0xFF) / 255.0,
                                              (packed >> 24 & 0xFF) / 255.0);
        }
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_set_source(cr, pattern);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(pattern);
    });
}

void ZBitmapCairo::drawTextInRect(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode, ZRect rect) {
    drawTextInRectWithDirection(string, font, alignment, lineBreakMode, rect, /*isRightToLeft=*/false);
}

void ZBitmapCairo::drawTextInRectWithDirection(ZString* string, ZFont* font, int32_t alignment, int32_t lineBreakMode,
                                               ZRect rect, bool isRightToLeft) {
    const std::string text = ZStringToUTF8(string);
    draw([&](cairo_t* cr) {
        PangoLayout* layout = makeLayout(*m_native, font);
        if (!layout)
            return;
        if (isRightToLeft) {
            // Runs are ordered right to left; pango keeps LEFT and RIGHT as
            // they are for a fixed direction, so start and end swap below.
            pango_layout_set_auto_dir(layout, FALSE);
            pango_context_set_base_dir(pango_layout_get_context(layout), PANGO_DIRECTION_RTL);
            pango_layout_context_changed(layout);
        }
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        pango_layout_set_width(layout, pangoUnits(rect.width));
        const PangoAlignment start = isRightToLeft ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
        const PangoAlignment end = isRightToLeft ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
        if (alignment == 0)
            pango_layout_set_alignment(layout, start);
        else if (alignment == 1)
            pango_layout_set_alignment(layout, end);
        else if (alignment == 2)
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        applyLineBreak(layout, lineBreakMode, /*isDrawing=*/true);
        withOwnPath(cr, [&] {
            setSource(cr, m_textColor);
            cairo_move_to(cr, rect.x, rect.y);
            pango_cairo_show_layout(cr, layout);
        });
        g_object_unref(layout);
    });
}

void ZBitmapCairo::drawTextAtPoint(ZString* string, ZFont* font, ZPoint point) {
    Guard guard(*m_lock);
    const ZRect bounds = textBounds(string, font);
    const std::string text = ZStringToUTF8(string);
    draw([&](cairo_t* cr) {
        PangoLayout* layout = makeLayout(*m_native, font);
        if (!layout)
            return;
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        withOwnPath(cr, [&] {
            setSource(cr, m_textColor);
            cairo_move_to(cr, point.x, point.y - bounds.height);
            pango_cairo_show_layout(cr, layout);
        });
        g_object_unref(layout);
    });
}

void ZBitmapCairo::ensureSurfaceLocked() {
    if (!m_native->context)
        setSize(ZMakeIntSize(1, 1));
}

ZSize ZBitmapCairo::measureText(ZString* string, ZFont* font, int32_t lineBreakMode, ZSize maximumSize) {
    Guard guard(*m_lock);
    ensureSurfaceLocked();
    PangoLayout* layout = makeLayout(*m_native, font);
    if (!layout)
        return {};
    const std::string text = ZStringToUTF8(string);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, pangoUnits(maximumSize.width));
    pango_layout_set_height(layout, pangoUnits(maximumSize.height));
    applyLineBreak(layout, lineBreakMode, /*isDrawing=*/false);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return ZMakeSize(static_cast<double>(logical.width) / PANGO_SCALE,
                     static_cast<double>(logical.height) / PANGO_SCALE + 2);
}

ZRect ZBitmapCairo::textBounds(ZString* string, ZFont* font) {
    Guard guard(*m_lock);
    ensureSurfaceLocked();
    PangoLayout* layout = makeLayout(*m_native, font);
    if (!layout)
        return {};
    std::string text = ZStringToUTF8(string);
    // Trailing spaces take no room in the bounds.
    text.erase(text.find_last_not_of(' ') + 1);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return ZMakeRect(static_cast<double>(logical.x) / PANGO_SCALE, static_cast<double>(logical.y) / PANGO_SCALE,
                     static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE);
}

void ZBitmapCairo::characterAdvances(ZString* string, ZFont* font, std::vector<double>& advances) {
    if (!string)
        return;
    Guard guard(*m_lock);
    ensureSurfaceLocked();
    PangoLayout* layout = makeLayout(*m_native, font);
    if (!layout)
        return;
    const uint64_t count = string->length();
    for (uint64_t i = 0; i < count; ++i) {
        ZChar unit = string->characterAtIndex(i);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            advances.push_back(0);  // half a pair has no width of its own
            continue;
        }
        if (unit == ' ')
            unit = 't';
        char utf8[4];
        int length = 0;
        if (unit < 0x80) {
            utf8[length++] = static_cast<char>(unit);
        } else if (unit < 0x800) {
            utf8[length++] = static_cast<char>(0xC0 | unit >> 6);
            utf8[length++] = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            utf8[length++] = static_cast<char>(0xE0 | unit >> 12);
            utf8[length++] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | (unit & 0x3F));
        }
        pango_layout_set_text(layout, utf8, length);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        advances.push_back(static_cast<double>(logical.width) / PANGO_SCALE);
    }
    g_object_unref(layout);
}

void ZBitmapCairo::glyphMetrics(ZChar character, ZFont* font, double& a, double& b, double& c) {
    a = b = c = 0;
    if (const ZFontFreeType* face = ZConformsTo<ZFontFreeType>(font))
        (void)face->glyphMetrics(character, a, b, c);  // false leaves the zeros, the answer for no glyph
}
