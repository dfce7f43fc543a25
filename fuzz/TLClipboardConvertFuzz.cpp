// Feeds arbitrary bytes to the clipboard conversions that read viewer data
// and other programs' clipboard bytes. The first byte picks one:
// 0 a packed DIB to PNG, 1 the "HTML Format" envelope, 2 the snapshot's
// Apple scrap reader, 3 RFBAppleScrap. Nothing may crash, hang, leak or read
// outside the data; what is read must hold together: a PNG decodes to the
// DIB's size, an HTML document lies within the envelope, a scrap read back
// from what was written gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "Engine/TLP/Clipboard/RFBAppleScrap.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

namespace {

void discard(void*, const char*, size_t) {}

int32_t int32At(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

void dibToPNG(const ZRef<ZData>& bytes) {
    ZRef<ZData> png;
    if (TLClipboard::dibAsPNG(bytes.get(), png).failed())
        return;
    // A PNG is made only from a whole header of a positive size.
    const auto* header = static_cast<const uint8_t*>(bytes->bytes());
    ZRef<ZBitmapGeneric> decoded = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (bytes->length() < 40 || ZImageDecoder::decodeData(png.get(), decoded.get()).failed() ||
        decoded->size().width != int32At(header + 4) || decoded->size().height != int32At(header + 8))
        __builtin_trap();
}

void envelope(const ZRef<ZData>& bytes) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    if (clipboard->setHTMLFromWindowsHTML(bytes.get()).failed()) {
        if (clipboard->hasHTML())
            __builtin_trap();
        return;
    }
    ZRef<ZData> html = clipboard->html();
    if (!html || html->length() < 3 || html->length() > bytes->length() + 3 ||
        std::memcmp(html->bytes(), "\xEF\xBB\xBF", 3) != 0)
        __builtin_trap();
}

void snapshotScrap(const ZRef<ZData>& bytes) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    if (clipboard->readAppleScrap(bytes.get()).failed())
        return;
    // What the snapshot writes, it reads back to the same types.
    ZRef<ZData> written = clipboard->appleScrapData();
    ZRef<TLClipboard> again = TLClipboard::init();
    if (!written || again->readAppleScrap(written.get()).failed() ||
        again->types()->count() != clipboard->types()->count())
        __builtin_trap();
}

void rfbScrap(const ZRef<ZData>& bytes) {
    ZRef<RFBAppleScrap> scrap = RFBAppleScrap::scrapWithData(bytes.get());
    if (!scrap)
        return;
    ZRef<ZData> written = scrap->scrapData();
    ZRef<RFBAppleScrap> again = written ? RFBAppleScrap::scrapWithData(written.get()) : nullptr;
    ZRef<ZData> rewritten = again ? again->scrapData() : nullptr;
    if (!rewritten || !rewritten->isEqual(written.get()))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    // Keeps each drag-image decode small; larger images fail the cap.
    ZImageDecoder::setMaxPixels(int64_t{1} << 16);
    if (size == 0)
        return 0;
    ZRef<ZData> bytes = ZData::dataWithBytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        dibToPNG(bytes);
        break;
    case 1:
        envelope(bytes);
        break;
    case 2:
        snapshotScrap(bytes);
        break;
    default:
        rfbScrap(bytes);
        break;
    }
    return 0;
}
