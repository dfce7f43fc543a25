// Feeds arbitrary bytes, as another clipboard owner or the viewer could put
// them in a property, through the clipboard bridge's read conversions: the
// first byte picks the target's kind, the rest are the property's bytes.
// Nothing may read outside the bytes; what is accepted must come out in the
// form the snapshot promises (text with each CR LF made LF, HTML with its byte-order
// mark, an image as "public.png", a BMP's DIB taken from inside the file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardX11Data.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

// Whether the bytes hold an overlong UTF-8 form (C0 or C1 leads, E0 80-9F,
// F0 80-8F). The text decoder takes those as the code points they spell,
// so a CR or LF may come out of the text where the property had no such
// byte.
bool hasOverlongForm(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t next = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        if (bytes[i] == 0xC0 || bytes[i] == 0xC1 || (bytes[i] == 0xE0 && next >= 0x80 && next < 0xA0) ||
            (bytes[i] == 0xF0 && next >= 0x80 && next < 0x90))
            return true;
    }
    return false;
}

using Kind = TLClipboardX11Data::Kind;
constexpr Kind kKinds[] = {Kind::utf8Text, Kind::latin1Text, Kind::rtf, Kind::html, Kind::png, Kind::bmp};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Kind kind = kKinds[data[0] % std::size(kKinds)];
    // An exact-size heap copy, so the sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ZRef<TLClipboard> snapshot = TLClipboard::init();
    check(snapshot != nullptr);
    const ZResult result = TLClipboardX11Data::readTarget(kind, bytes.data(), bytes.size(), snapshot.get());
    if (result.failed())
        return 0;
    switch (kind) {
        case Kind::utf8Text:
        case Kind::latin1Text: {
            ZRef<ZData> text = snapshot->dataForType(ZString::constant(kTLClipboardTypeUTF8Text).get());
            check(text != nullptr);
            if (kind == Kind::utf8Text && hasOverlongForm(bytes))
                break;
            // Each CR LF of the property lost its CR; no other CR or LF changed.
            size_t pairs = 0, returns = 0, feeds = 0;
            for (size_t i = 0; i < bytes.size(); ++i) {
                returns += bytes[i] == '\r';
                feeds += bytes[i] == '\n';
                pairs += bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
            }
            const auto* p = static_cast<const uint8_t*>(text->bytes());
            for (size_t i = 0; i < text->length(); ++i) {
                returns -= p[i] == '\r';
                feeds -= p[i] == '\n';
            }
            check(returns == pairs && feeds == 0);
            break;
        }
        case Kind::html: {
            ZRef<ZData> html = snapshot->html();
            check(html != nullptr && html->length() >= 3);
            check(std::memcmp(html->bytes(), "\xEF\xBB\xBF", 3) == 0);
            break;
        }
        case Kind::png:
        case Kind::bmp:
            check(snapshot->hasPNG());
            break;
        default:
            break;
    }
    if (kind == Kind::bmp) {
        ZRef<ZData> dib;
        check(TLClipboardX11Data::dibFromImage(bytes.data(), bytes.size(), /*isPNG=*/false, dib).ok());
        check(dib->length() + 14 <= bytes.size());
        check(std::memcmp(dib->bytes(), bytes.data() + 14, dib->length()) == 0);
    }
    return 0;
}
