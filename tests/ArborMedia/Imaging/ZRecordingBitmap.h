// A generic bitmap that also answers MBitmapDrawing and writes each call it
// gets, with its arguments, as one line of a log. Text measures 10 pixels a
// character; glyph metrics are 1, 2, 3.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborMedia/Geometry/ZMatrix4.h"
#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZColor.h"
#include "ArborMedia/Imaging/ZFont.h"

class ZRecordingBitmap : public ZBitmapGeneric, public MBitmapDrawing {
public:
    static ZRef<ZRecordingBitmap> bitmap() { return ZRef<ZRecordingBitmap>(new ZRecordingBitmap()); }
    void* conformsTo(ZClassName name) override {
        if (name == MBitmapDrawing::kClassName)
            return static_cast<MBitmapDrawing*>(this);
        return ZBitmapGeneric::conformsTo(name);
    }

    std::string log;

    void setFillColor(ZColor* color) override { record("setFillColor %s", hex(color).c_str()); }
    void setStrokeColor(ZColor* color) override { record("setStrokeColor %s", hex(color).c_str()); }
    void setTextColor(ZColor* color) override { record("setTextColor %s", hex(color).c_str()); }
    void setAntialiased(bool isAntialiased) override { record("setAntialiased %d", isAntialiased); }
    void setLineWidth(double width) override { record("setLineWidth %g", width); }
    void setLineDash(const double* lengths, int32_t count) override {
        record("setLineDash %g %d", lengths ? lengths[0] : -1.0, count);
    }
    void setTransform(const ZMatrix4& m) override { record("setTransform %g %g", m.m[0], m.m[12]); }
    void fillAndStrokeCircle(ZPoint c, double r) override { record("fillAndStrokeCircle %g %g %g", c.x, c.y, r); }
    void fillCircle(ZPoint c, double r) override { record("fillCircle %g %g %g", c.x, c.y, r); }
    void strokeCircle(ZPoint c, double r) override { record("strokeCircle %g %g %g", c.x, c.y, r); }
    void strokeLine(ZPoint a, ZPoint b) override { record("strokeLine %g %g %g %g", a.x, a.y, b.x, b.y); }
    void strokeArc(ZPoint c, double r, double a0, double a1, bool cw) override {
        record("strokeArc %g %g %g %g %g %d", c.x, c.y, r, a0, a1, cw);
    }
    void fillAndStrokeRect(ZRect r) override { record("fillAndStrokeRect %s", rect(r).c_str()); }
    void fillRect(ZRect r) override { record("fillRect %s", rect(r).c_str()); }
    void strokeRect(ZRect r) override { record("strokeRect %s", rect(r).c_str()); }
    void fillRoundedRect(ZRect r, double radius) override { record("fillRoundedRect %s %g", rect(r).c_str(), radius); }
    void strokeRoundedRect(ZRect r, double radius) override {
        record("strokeRoundedRect %s %g", rect(r).c_str(), radius);
    }
    void moveTo(ZPoint p) override { record("moveTo %g %g", p.x, p.y); }
    void addLineTo(ZPoint p) override { record("addLineTo %g %g", p.x, p.y); }
    void addCircle(ZPoint c, double r) override { record("addCircle %g %g %g", c.x, c.y, r); }
    void addRect(ZRect r) override { record("addRect %s", rect(r).c_str()); }
    void addRoundedRect(ZRect r, double radius) override { record("addRoundedRect %s %g", rect(r).c_str(), radius); }
    void addArc(ZPoint c, double r, double a0, double a1, bool cw) override {
        record("addArc %g %g %g %g %g %d", c.x, c.y, r, a0, a1, cw);
    }
    void closePath() override { record("closePath"); }
    void fillPath() override { record("fillPath"); }
    void fillPathWithGradient(ZPoint a, ZPoint b, ZArray* colours, const double* positions) override {
        record("fillPathWithGradient %g %g %g %g %llu %g", a.x, a.y, b.x, b.y,
               colours ? static_cast<unsigned long long>(colours->count()) : 0ull, positions ? positions[0] : -1.0);
    }
    void strokePath() override { record("strokePath"); }
    void resetPath() override { record("resetPath"); }
    void drawTextInRect(ZString* s, ZFont* font, int32_t alignment, int32_t lineBreakMode, ZRect r) override {
        record("drawTextInRect %s %s %d %d %s", text(s).c_str(), fontName(font).c_str(), alignment, lineBreakMode,
               rect(r).c_str());
    }
    void drawTextAtPoint(ZString* s, ZFont* font, ZPoint p) override {
        record("drawTextAtPoint %s %s %g %g", text(s).c_str(), fontName(font).c_str(), p.x, p.y);
    }
    ZSize measureText(ZString* s, ZFont* font, int32_t lineBreakMode, ZSize maximum) override {
        record("measureText %s %d %g %g", text(s).c_str(), lineBreakMode, maximum.width, maximum.height);
        return ZMakeSize(10.0 * static_cast<double>(s ? s->length() : 0), 12);
    }
    ZRect textBounds(ZString* s, ZFont* font) override {
        record("textBounds %s", text(s).c_str());
        return ZMakeRect(1, 2, 3, 4);
    }
    void characterAdvances(ZString* s, ZFont* font, std::vector<double>& advances) override {
        record("characterAdvances %s", text(s).c_str());
        for (uint64_t i = 0; s && i < s->length(); ++i)
            advances.push_back(10.25);
    }
    void glyphMetrics(ZChar character, ZFont* font, double& a, double& b, double& c) override {
        record("glyphMetrics %d", static_cast<int>(character));
        a = 1, b = 2, c = 3;
    }

protected:
    ZRecordingBitmap() : ZBitmapGeneric(kZBitmapFormatRGBA32) {}

private:
    void record(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[256];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        log += line;
        log += "\n";
    }
    static std::string hex(ZColor* color) {
        return color ? text(color->hexString().get()) : "null";
    }
    static std::string text(ZString* s) { return ZStringToUTF8(s, "null"); }
    static std::string fontName(ZFont* font) { return font ? text(font->name().get()) : "null"; }
    static std::string rect(ZRect r) {
        char line[96];
        snprintf(line, sizeof line, "%g,%g,%g,%g", r.x, r.y, r.width, r.height);
        return line;
    }
};
