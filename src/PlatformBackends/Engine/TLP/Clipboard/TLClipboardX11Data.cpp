#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardX11Data.h"

#include <cstdio>
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

namespace {

constexpr uint64_t kBMPFileHeaderLength = 14;
constexpr uint64_t kDIBHeaderLength = 40;

uint32_t readUInt32LE(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The bytes with every CR LF made LF; a CR alone stays.
ZRef<ZMutableData> withLineFeeds(const uint8_t* bytes, uint64_t length) {
    ZRef<ZMutableData> out = ZMutableData::dataWithCapacity(length);
    if (!out)
        return nullptr;
    uint64_t runStart = 0;
    for (uint64_t at = 0; at + 1 < length; ++at) {
        if (bytes[at] == '\r' && bytes[at + 1] == '\n') {
            if (out->appendBytes(bytes + runStart, at - runStart).failed())
                return nullptr;
            runStart = at + 1;
        }
    }
    if (out->appendBytes(bytes + runStart, length - runStart).failed())
        return nullptr;
    return out;
}

}  // namespace

TLClipboardX11Data::Kind TLClipboardX11Data::kindOfTarget(const std::string& target) {
    if (target == "UTF8_STRING" || target == "TEXT" || target == "text/plain;charset=utf-8")
        return Kind::utf8Text;
    if (target == "STRING")
        return Kind::latin1Text;
    if (target == "text/rtf")
        return Kind::rtf;
    if (target == "text/html")
        return Kind::html;
    if (target == "image/png")
        return Kind::png;
    if (target == "image/bmp")
        return Kind::bmp;
    return Kind::none;
}

ZResult TLClipboardX11Data::readText(const uint8_t* bytes, uint64_t length, bool isLatin1, TLClipboard* into) {
    if (!into || (!bytes && length))
        return kZErrInvalidArguments;
    // Programs often end the text with a NUL the text does not hold.
    while (length > 0 && bytes[length - 1] == 0)
        --length;
    ZRef<ZMutableData> text = withLineFeeds(bytes, length);
    if (!text)
        return kZErrFail;
    ZRef<ZString> string;
    if (isLatin1) {
        // Each Latin-1 byte is the code point of the same value.
        std::u16string units(text->length(), u'\0');
        const auto* latin1 = static_cast<const uint8_t*>(text->bytes());
        for (uint64_t i = 0; i < text->length(); ++i)
            units[i] = latin1[i];
        string = ZString::stringWithCharacters(reinterpret_cast<const ZChar*>(units.data()), units.size());
    } else {
        string = ZString::stringWithBytes(text->bytes(), text->length(), kZStringEncodingUTF8);
    }
    // Text that is not in its encoding is not read.
    if (!string)
        return kZErrFail;
    return into->setString(string.get());
}

ZResult TLClipboardX11Data::readRTF(const uint8_t* bytes, uint64_t length, TLClipboard* into) {
    if (!into || (!bytes && length))
        return kZErrInvalidArguments;
    while (length > 0 && bytes[length - 1] == 0)
        --length;
    ZRef<ZString> rtf = ZString::stringWithBytes(bytes, length, kZStringEncodingUTF8);
    // RTF is 7-bit text; anything that is not UTF-8 is not RTF we can pass on.
    if (!rtf)
        return kZErrFail;
    return into->setRTFString(rtf.get());
}

ZResult TLClipboardX11Data::readHTML(const uint8_t* bytes, uint64_t length, TLClipboard* into) {
    if (!into || (!bytes && length))
        return kZErrInvalidArguments;
    ZRef<ZData> utf8;
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        // UTF-16 with its byte-order mark (as browsers write it): as UTF-8.
        const bool isLittleEndian = bytes[0] == 0xFF;
        ZRef<ZString> text = ZString::stringWithBytes(bytes + 2, length - 2,
                                                      isLittleEndian ? kZStringEncodingUTF16LE : kZStringEncodingUTF16BE);
        utf8 = text ? text->dataUsingEncoding(kZStringEncodingUTF8) : nullptr;
        if (!utf8)
            return kZErrFail;
    } else {
        // A UTF-8 byte-order mark is the envelope reader's to add.
        if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            length -= 3;
        }
        utf8 = ZData::dataWithBytes(bytes, length);
        if (!utf8)
            return kZErrFail;
    }
    ZRef<ZData> envelope =
        windowsHTMLEnvelope(static_cast<const uint8_t*>(utf8->bytes()), utf8->length());
    if (!envelope)
        return kZErrFail;
    return into->setHTMLFromWindowsHTML(envelope.get());
}

ZResult TLClipboardX11Data::dibFromImage(const uint8_t* bytes, uint64_t length, bool isPNG, ZRef<ZData>& out) {
    if (!bytes || length == 0)
        return kZErrFail;
    if (isPNG) {
        ZRef<TLClipboard> decoder = TLClipboard::init();
        ZRef<ZData> png = ZData::dataWithBytes(bytes, length);
        if (!decoder || !png || decoder->setPNG(png.get()).failed())
            return kZErrFail;
        // The snapshot decodes the PNG into a bottom-up 32-bit DIB.
        ZRef<ZData> dib = decoder->dib();
        if (!dib)
            return kZErrFail;
        out = std::move(dib);
        return kZOK;
    }
    // A BMP file: "BM", its size, 4 reserved bytes and the pixels' offset.
    if (length < kBMPFileHeaderLength + kDIBHeaderLength || bytes[0] != 'B' || bytes[1] != 'M')
        return kZErrFail;
    const uint8_t* dibBytes = bytes + kBMPFileHeaderLength;
    const uint64_t dibLength = length - kBMPFileHeaderLength;
    // Only the 40-byte header is read; a larger (V4, V5) one is not.
    if (readUInt32LE(dibBytes) != kDIBHeaderLength)
        return kZErrFail;
    ZRef<ZData> view = ZData::dataWithBytesNoCopyFreeWhenDone(const_cast<uint8_t*>(dibBytes), dibLength, /*freeWhenDone=*/false);
    uint64_t packed = 0;
    // The header, its table and every row must be in the file.
    if (!view || TLClipboard::packedDIBLength(view.get(), packed).failed())
        return kZErrFail;
    // The rows must start where the header and its table end, since the DIB
    // keeps them back to back.
    const int64_t width = static_cast<int32_t>(readUInt32LE(dibBytes + 4));
    const int64_t height = static_cast<int32_t>(readUInt32LE(dibBytes + 8));
    const uint64_t bitCount = uint64_t{dibBytes[14]} | uint64_t{dibBytes[15]} << 8;
    // packedDIBLength checked both sides against the caps: no overflow here.
    const uint64_t rowBytes = (bitCount * static_cast<uint64_t>(width) + 31) / 32 * 4 *
                              static_cast<uint64_t>(height < 0 ? -height : height);
    if (readUInt32LE(bytes + 10) != kBMPFileHeaderLength + packed - rowBytes)
        return kZErrFail;
    ZRef<ZData> dib = ZData::dataWithBytes(dibBytes, packed);
    if (!dib)
        return kZErrFail;
    out = std::move(dib);
    return kZOK;
}

ZResult TLClipboardX11Data::readImage(const uint8_t* bytes, uint64_t length, bool isPNG, TLClipboard* into) {
    if (!into)
        return kZErrInvalidArguments;
    ZRef<ZData> dib;
    Z_RETURN_IF_FAILED(dibFromImage(bytes, length, isPNG, dib));
    // Only "public.png" is offered; a DIB that does not convert leaves it
    // without data.
    return into->setDIB(dib.get(), /*convertToPNG=*/true, /*skipRawDIB=*/true);
}

ZResult TLClipboardX11Data::readTarget(Kind kind, const uint8_t* bytes, uint64_t length, TLClipboard* into) {
    switch (kind) {
        case Kind::utf8Text:
            return readText(bytes, length, /*isLatin1=*/false, into);
        case Kind::latin1Text:
            return readText(bytes, length, /*isLatin1=*/true, into);
        case Kind::rtf:
            return readRTF(bytes, length, into);
        case Kind::html:
            return readHTML(bytes, length, into);
        case Kind::png:
            return readImage(bytes, length, /*isPNG=*/true, into);
        case Kind::bmp:
            return readImage(bytes, length, /*isPNG=*/false, into);
        case Kind::none:
            break;
    }
    return kZErrInvalidArguments;
}

ZRef<ZData> TLClipboardX11Data::textForClipboard(const ZString* text) {
    if (!text)
        return nullptr;
    ZRef<ZData> utf8 = text->dataUsingEncoding(kZStringEncodingUTF8);
    if (!utf8)
        return nullptr;
    ZRef<ZMutableData> out = withLineFeeds(static_cast<const uint8_t*>(utf8->bytes()), utf8->length());
    return ZRef<ZData>(out.get());
}

ZRef<ZData> TLClipboardX11Data::latin1FromUTF8(const ZData* utf8) {
    if (!utf8)
        return nullptr;
    ZRef<ZString> text = ZString::stringWithData(utf8, kZStringEncodingUTF8);
    if (!text)
        return nullptr;
    const uint64_t count = text->length();
    ZRef<ZMutableData> out = ZMutableData::dataWithLength(count);
    if (!out)
        return nullptr;
    auto* latin1 = static_cast<uint8_t*>(out->mutableBytes());
    uint64_t written = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const ZChar unit = text->characterAtIndex(i);
        // A surrogate pair is one character beyond Latin-1: one '?'.
        if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0 && text->characterAtIndex(i - 1) >= 0xD800 &&
            text->characterAtIndex(i - 1) <= 0xDBFF)
            continue;
        latin1[written++] = unit <= 0xFF ? static_cast<uint8_t>(unit) : '?';
    }
    if (out->setLength(written).failed())
        return nullptr;
    return ZRef<ZData>(out.get());
}

ZRef<ZData> TLClipboardX11Data::windowsHTMLEnvelope(const uint8_t* html, uint64_t length) {
    if (!html && length)
        return nullptr;
    // Four offsets of ten digits each: the header's length is fixed.
    constexpr char kFormat[] =
        "Version:0.9\r\nStartHTML:%010llu\r\nEndHTML:%010llu\r\nStartFragment:%010llu\r\nEndFragment:%010llu\r\n";
    char probe[160];
    const int headerLength = std::snprintf(probe, sizeof probe, kFormat, 0ULL, 0ULL, 0ULL, 0ULL);
    // Ten digits hold any length we read (the transfer cap is far below).
    if (headerLength <= 0 || length > kMaxTransferBytes)
        return nullptr;
    const unsigned long long start = static_cast<unsigned long long>(headerLength);
    const unsigned long long end = start + length;
    char header[160];
    if (std::snprintf(header, sizeof header, kFormat, start, end, start, end) != headerLength)
        return nullptr;
    ZRef<ZMutableData> envelope = ZMutableData::dataWithCapacity(static_cast<size_t>(end));
    if (!envelope || envelope->appendBytes(header, static_cast<size_t>(headerLength)).failed() ||
        envelope->appendBytes(html, length).failed())
        return nullptr;
    return ZRef<ZData>(envelope.get());
}
