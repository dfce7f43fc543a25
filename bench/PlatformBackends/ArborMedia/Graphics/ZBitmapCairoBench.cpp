// Laying out 1000 short strings through the platform bitmap's measureText
// against pango alone (one layout, set_text and get_extents for each string)
// in the same run, same font and same hinting. Reports milliseconds per 1000
// strings for both and the ratio (ours over pango: below 1 means faster).
#include <benchmark/benchmark.h>

#include <pango/pangocairo.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZFont.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void BM_Measure1000ShortStrings(benchmark::State& state) {
    std::vector<std::string> texts;
    std::vector<ZRef<ZString>> strings;
    for (int i = 0; i < 1000; ++i) {
        texts.push_back("File " + std::to_string(i * 7919 % 100000) + ".txt");
        strings.push_back(ZString::stringWithUTF8String(texts.back().c_str()));
    }
    ZRef<ZFont> font = ZFont::fontWithName(ZString::stringWithUTF8String("Arial").get(), 13);
    ZRef<ZBitmap> bitmap = ZBitmap::platformBitmap(kZBitmapFormatBGRA32, nullptr);
    MBitmapDrawing* drawing = ZConformsTo<MBitmapDrawing>(bitmap);
    if (!font || !drawing)
        std::abort();
    bitmap->setSize(ZMakeIntSize(1, 1));

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
    pango_layout_context_changed(layout);
    PangoFontDescription* description = pango_font_description_from_string("Arial");
    pango_font_description_set_absolute_size(description, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_width(layout, 1000000 * PANGO_SCALE);

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        double ourWidth = 0;
        for (const ZRef<ZString>& s : strings)
            ourWidth += drawing->measureText(s.get(), font.get(), 0, ZMakeSize(1000000, 1000000)).width;
        const double t1 = now();
        int peerWidth = 0;
        for (const std::string& t : texts) {
            pango_layout_set_text(layout, t.c_str(), static_cast<int>(t.size()));
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            peerWidth += logical.width;
        }
        const double t2 = now();
        benchmark::DoNotOptimize(ourWidth);
        benchmark::DoNotOptimize(peerWidth);
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["pango_ms"] = theirs / n * 1e3;
    state.counters["ratio_to_pango"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_Measure1000ShortStrings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
