// The conversions of TLClipboard: text in three encodings, the "HTML Format"
// envelope, and packed DIBs to PNG and back.
#include <algorithm>
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "ArborMedia/Imaging/ZImageDecoderPNG.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

namespace {

// The BITMAPINFOHEADER: its size, and where the bit-field masks end.
constexpr uint64_t kDIBHeaderLength = 40;
constexpr uint64_t kDIBBitFieldsEnd = kDIBHeaderLength + 3 * 4;
constexpr uint32_t kDIBCompressionRGB = 0;
constexpr uint32_t kDIBCompressionBitFields = 3;

int32_t readInt32LE(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}
uint32_t readUInt32LE(const uint8_t* p) { return static_cast<uint32_t>(readInt32LE(p)); }
uint16_t readUInt16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void writeUInt32LE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool sizeIsWithinCaps(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= TLClipboard::kMaxImageSide && height <= TLClipboard::kMaxImageSide &&
           width * height <= TLClipboard::kMaxImagePixels;  // both sides are at most 2^15: no overflow
}

int lowestSetBit(uint32_t mask) {
    int shift = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The envelope's numbers are zero-padded decimals followed by a line end:
// white space around the digits is skipped; anything else reads as 0.
uint64_t envelopeNumber(const uint8_t* bytes, uint64_t length) {
    uint64_t at = 0;
    auto isSpace = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at < length && isSpace(bytes[at]))
        ++at;
    uint64_t value = 0;
    uint64_t digits = 0;
    for (; at < length && bytes[at] >= '0' && bytes[at] <= '9'; ++at, ++digits) {
        // Past 18 digits a value could overflow; no offset is that large.
        if (digits == 18)
            return 0;
        value = value * 10 + (bytes[at] - '0');
    }
    while (at < length && isSpace(bytes[at]))
        ++at;
    return digits > 0 && at == length ? value : 0;
}

// The offset of the pattern at or after from, or -1.
int64_t find(const ZData* data, uint64_t from, const char* pattern) {
    const uint64_t length = data->length();
    if (from > length)
        return -1;
    ZRange found = data->rangeOfBytesInRange(pattern, std::strlen(pattern), 0, ZMakeRange(from, length - from));
    return found.length == 0 ? -1 : static_cast<int64_t>(found.location);
}

}  // namespace

ZResult TLClipboard::setString(const ZString* string) {
    ZRef<ZData> utf8, utf16BE, utf16LE;
    if (string) {
        utf8 = string->dataUsingEncoding(kZStringEncodingUTF8);
        utf16BE = string->dataUsingEncoding(kZStringEncodingUTF16BE);
        utf16LE = string->dataUsingEncoding(kZStringEncodingUTF16LE);
        if (!utf8 || !utf16BE || !utf16LE)
            return kZErrFail;
    }
    Z_RETURN_IF_FAILED(setDataForTypeName(kTLClipboardTypeUTF8Text, utf8.get()));
    Z_RETURN_IF_FAILED(setDataForTypeName(kTLClipboardTypeUTF16ExternalText, utf16BE.get()));
    return setDataForTypeName(kTLClipboardTypeUTF16Text, utf16LE.get());
}

ZRef<ZString> TLClipboard::string() const {
    if (ZRef<ZData> data = dataForTypeName(kTLClipboardTypeUTF8Text))
        return ZString::stringWithData(data.get(), kZStringEncodingUTF8);
    if (ZRef<ZData> data = dataForTypeName(kTLClipboardTypeUTF16ExternalText)) {
        const auto* bytes = static_cast<const uint8_t*>(data->bytes());
        // A little-endian byte-order mark overrides the type's big-endian.
        if (data->length() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            return ZString::stringWithBytes(bytes + 2, data->length() - 2, kZStringEncodingUTF16LE);
        return ZString::stringWithData(data.get(), kZStringEncodingUTF16BE);
    }
    if (ZRef<ZData> data = dataForTypeName(kTLClipboardTypeUTF16Text))
        return ZString::stringWithData(data.get(), kZStringEncodingUTF16LE);
    return nullptr;
}

ZResult TLClipboard::setHTMLFromWindowsHTML(const ZData* envelope) {
    if (!envelope)
        return kZErrFail;
    const auto* bytes = static_cast<const uint8_t*>(envelope->bytes());
    const uint64_t length = envelope->length();
    const int64_t startMarker = find(envelope, 0, "StartHTML:");
    if (startMarker < 0)
        return kZErrFail;
    const int64_t endMarker = find(envelope, static_cast<uint64_t>(startMarker) + 1, "EndHTML:");
    if (endMarker < 0)
        return kZErrFail;
    const int64_t fragmentMarker = find(envelope, static_cast<uint64_t>(endMarker) + 1, "StartFragment:");
    if (fragmentMarker < 0)
        return kZErrFail;
    // Each number lies between the end of its marker and the next marker;
    // a marker found inside the previous one leaves no room and reads 0.
    const uint64_t startDigits = static_cast<uint64_t>(startMarker) + 10;
    const uint64_t endDigits = static_cast<uint64_t>(endMarker) + 8;
    const uint64_t startHTML = static_cast<uint64_t>(endMarker) > startDigits
                                   ? envelopeNumber(bytes + startDigits, static_cast<uint64_t>(endMarker) - startDigits)
                                   : 0;
    const uint64_t endHTML =
        static_cast<uint64_t>(fragmentMarker) > endDigits
            ? envelopeNumber(bytes + endDigits, static_cast<uint64_t>(fragmentMarker) - endDigits)
            : 0;
    // The document must lie inside the data, its end not before its start.
    if (startHTML > length || endHTML > length || endHTML < startHTML)
        return kZErrFail;
    // It must be UTF-8 text.
    if (!ZString::stringWithBytes(bytes + startHTML, endHTML - startHTML, kZStringEncodingUTF8))
        return kZErrFail;
    ZRef<ZMutableData> html = ZMutableData::dataWithCapacity(3 + endHTML - startHTML);
    if (!html)
        return kZErrFail;
    static const uint8_t kBOM[] = {0xEF, 0xBB, 0xBF};
    Z_RETURN_IF_FAILED(html->appendBytes(kBOM, sizeof kBOM));
    // CR LF becomes LF; a CR alone stays.
    uint64_t runStart = startHTML;
    for (uint64_t at = startHTML; at < endHTML; ++at) {
        if (bytes[at] == '\r' && at + 1 < endHTML && bytes[at + 1] == '\n') {
            Z_RETURN_IF_FAILED(html->appendBytes(bytes + runStart, at - runStart));
            runStart = at + 1;
        }
    }
    Z_RETURN_IF_FAILED(html->appendBytes(bytes + runStart, endHTML - runStart));
    return setHTML(html.get());
}

ZResult TLClipboard::dibAsPNG(const ZData* dib, ZRef<ZData>& out) {
    if (!dib)
        return kZErrFail;
    const auto* bytes = static_cast<const uint8_t*>(dib->bytes());
    const uint64_t length = dib->length();
    // The header must be all there.
    if (length < kDIBHeaderLength || !bytes)
        return kZErrFail;
    const int64_t width = readInt32LE(bytes + 4);
    const int64_t height = readInt32LE(bytes + 8);
    const uint16_t bitCount = readUInt16LE(bytes + 14);
    const uint32_t compression = readUInt32LE(bytes + 16);
    // Bottom-up rows of a size we accept; top-down (negative) heights are not read.
    if (!sizeIsWithinCaps(width, height))
        return kZErrFail;
    const bool isRGB = compression == kDIBCompressionRGB && (bitCount == 24 || bitCount == 32);
    const bool isBitFields = compression == kDIBCompressionBitFields && bitCount == 32;
    if (!isRGB && !isBitFields)
        return kZErrFail;
    uint32_t masks[3] = {0, 0, 0};
    uint64_t pixelsAt = kDIBHeaderLength;
    if (isBitFields) {
        // The three masks follow the header.
        if (length < kDIBBitFieldsEnd)
            return kZErrFail;
        for (int i = 0; i < 3; ++i) {
            masks[i] = readUInt32LE(bytes + kDIBHeaderLength + 4 * i);
            if (masks[i] == 0)
                return kZErrFail;
        }
        pixelsAt = kDIBBitFieldsEnd;
    }
    // Rows are padded to 4 bytes; sides under 2^15 keep this inside 64 bits.
    const uint64_t stride = isRGB ? (static_cast<uint64_t>(bitCount) * static_cast<uint64_t>(width) + 31) / 32 * 4
                                  : static_cast<uint64_t>(width) * 4;
    const uint64_t pixelBytes = stride * static_cast<uint64_t>(height);
    // Every row must be in the data.
    if (length - pixelsAt < pixelBytes)
        return kZErrFail;

    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (!bitmap)
        return kZErrFail;
    bitmap->setSize(ZIntSize{width, height});
    if (!bitmap->data())
        return kZErrFail;
    const int shifts[3] = {isBitFields ? lowestSetBit(masks[0]) : 0, isBitFields ? lowestSetBit(masks[1]) : 0,
                           isBitFields ? lowestSetBit(masks[2]) : 0};
    const uint32_t sourceBytesPerPixel = bitCount / 8;
    // The A byte of 32-bit pixels is alpha, unless it is 0 in every pixel:
    // a writer that has no alpha leaves it so, and its image is opaque.
    bool keepsAlpha = false;
    if (isRGB && bitCount == 32)
        for (int64_t row = 0; row < height && !keepsAlpha; ++row) {
            const uint8_t* source = bytes + pixelsAt + static_cast<uint64_t>(row) * stride;
            for (int64_t x = 0; x < width && !keepsAlpha; ++x)
                keepsAlpha = source[4 * x + 3] != 0;
        }
    bool isTranslucent = false;
    for (int64_t row = 0; row < height; ++row) {
        // Source row 0 is the bottom row.
        const uint8_t* source = bytes + pixelsAt + static_cast<uint64_t>(row) * stride;
        uint8_t* target = bitmap->rowAddress(height - 1 - row);
        for (int64_t x = 0; x < width; ++x, source += sourceBytesPerPixel, target += 4) {
            if (isBitFields) {
                const uint32_t pixel = readUInt32LE(source);
                target[0] = static_cast<uint8_t>((pixel & masks[0]) >> shifts[0]);
                target[1] = static_cast<uint8_t>((pixel & masks[1]) >> shifts[1]);
                target[2] = static_cast<uint8_t>((pixel & masks[2]) >> shifts[2]);
                target[3] = 255;
            } else {
                target[0] = source[2];
                target[1] = source[1];
                target[2] = source[0];
                target[3] = keepsAlpha ? source[3] : 255;
                isTranslucent = isTranslucent || target[3] != 255;
            }
        }
    }
    ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(kZImageTypePNG);
    ZRef<ZMutableData> png = ZMutableData::data();
    if (!encoder || !png)
        return kZErrFail;
    // Alpha is written when some pixel needs it; an opaque image stays RGB.
    if (isTranslucent) {
        ZImageEncoderPNG* withAlpha = ZConformsTo<ZImageEncoderPNG>(encoder);
        if (!withAlpha)
            return kZErrFail;
        withAlpha->setHasAlpha(true);
    }
    Z_RETURN_IF_FAILED(encoder->encode(bitmap.get(), png.get()));
    out = std::move(png);
    return kZOK;
}

namespace {

// What comes between the header and the rows: the masks of bit fields and
// the colour table (the colours used, or all 2^bits of them when 0).
uint64_t dibTableLength(uint16_t bitCount, uint32_t compression, uint32_t coloursUsed) {
    if (bitCount <= 8)
        return 4 * static_cast<uint64_t>(coloursUsed ? std::min<uint32_t>(coloursUsed, 1u << bitCount) : 1u << bitCount);
    return compression == kDIBCompressionBitFields ? 12 : 0;
}

}  // namespace

ZResult TLClipboard::packedDIBLength(const ZData* dib, uint64_t& out) {
    // The header must be all there.
    if (!dib || dib->length() < kDIBHeaderLength || !dib->bytes())
        return kZErrFail;
    const auto* bytes = static_cast<const uint8_t*>(dib->bytes());
    const int64_t width = readInt32LE(bytes + 4);
    const int64_t height = readInt32LE(bytes + 8);
    const uint16_t bitCount = readUInt16LE(bytes + 14);
    const uint32_t compression = readUInt32LE(bytes + 16);
    // Top-down DIBs have negative heights; either way within the caps.
    if (!sizeIsWithinCaps(width, height < 0 ? -height : height))
        return kZErrFail;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return kZErrFail;
    // Sides under 2^15 and at most 32 bits a pixel: well inside 64 bits.
    const uint64_t stride = (static_cast<uint64_t>(bitCount) * static_cast<uint64_t>(width) + 31) / 32 * 4;
    const uint64_t length = kDIBHeaderLength + dibTableLength(bitCount, compression, readUInt32LE(bytes + 32)) +
                            stride * static_cast<uint64_t>(height < 0 ? -height : height);
    // Every row must be in the data.
    if (dib->length() < length)
        return kZErrFail;
    out = length;
    return kZOK;
}

ZResult TLClipboard::dibAsBMP(const ZData* dib, ZRef<ZData>& out) {
    uint64_t length = 0;
    Z_RETURN_IF_FAILED(packedDIBLength(dib, length));
    const auto* bytes = static_cast<const uint8_t*>(dib->bytes());
    const uint64_t pixelsAt =
        14 + kDIBHeaderLength + dibTableLength(readUInt16LE(bytes + 14), readUInt32LE(bytes + 16), readUInt32LE(bytes + 32));
    // A BMP file's sizes are 32 bits; the caps keep the DIB far below.
    ZRef<ZMutableData> bmp = ZMutableData::dataWithLength(14 + length);
    if (!bmp)
        return kZErrFail;
    auto* p = static_cast<uint8_t*>(bmp->mutableBytes());
    p[0] = 'B';
    p[1] = 'M';
    writeUInt32LE(p + 2, static_cast<uint32_t>(14 + length));
    writeUInt32LE(p + 6, 0);
    writeUInt32LE(p + 10, static_cast<uint32_t>(pixelsAt));
    std::memcpy(p + 14, bytes, length);
    out = std::move(bmp);
    return kZOK;
}

ZResult TLClipboard::setDIB(ZData* dib, bool convertToPNG, bool skipRawDIB) {
    if (!convertToPNG && skipRawDIB)
        return kZErrFail;
    if (!skipRawDIB)
        Z_RETURN_IF_FAILED(setDataForTypeName(kTLClipboardTypeDIB, dib));
    if (convertToPNG) {
        ZRef<ZData> png;
        // A DIB that does not convert leaves "public.png" without data.
        if (dib && dibAsPNG(dib, png).failed())
            png = nullptr;
        Z_RETURN_IF_FAILED(setPNG(png.get()));
    }
    return kZOK;
}

ZRef<ZData> TLClipboard::dib() {
    if (ZRef<ZData> raw = dataForTypeName(kTLClipboardTypeDIB))
        return raw;
    ZRef<ZData> encoded = png();
    if (!encoded)
        encoded = tiff();
    if (!encoded)
        encoded = jpeg();
    if (!encoded)
        return nullptr;
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    if (!bitmap)
        return nullptr;
    // A DIB's A byte is straight alpha, as PNG's is: a PNG decodes without
    // premultiplying, so that it comes back from the DIB as it was. The
    // other decoders give straight alpha already.
    ZRef<ZImageDecoderPNG> pngDecoder = ZImageDecoderPNG::decoder();
    if (pngDecoder)
        pngDecoder->setStraightAlpha(true);
    if ((!pngDecoder || pngDecoder->decode(encoded.get(), bitmap.get()).failed()) &&
        ZImageDecoder::decodeData(encoded.get(), bitmap.get()).failed())
        return nullptr;
    if (!bitmap->data())
        return nullptr;
    const ZIntSize size = bitmap->size();
    if (!sizeIsWithinCaps(size.width, size.height))
        return nullptr;
    // Sides under 2^15: the pixel bytes fit easily in 64 bits.
    const uint64_t rowBytes = static_cast<uint64_t>(size.width) * 4;
    ZRef<ZMutableData> dib = ZMutableData::dataWithLength(kDIBHeaderLength + rowBytes * static_cast<uint64_t>(size.height));
    if (!dib)
        return nullptr;
    auto* out = static_cast<uint8_t*>(dib->mutableBytes());
    writeUInt32LE(out, kDIBHeaderLength);
    writeUInt32LE(out + 4, static_cast<uint32_t>(size.width));
    writeUInt32LE(out + 8, static_cast<uint32_t>(size.height));
    out[12] = 1;   // planes
    out[14] = 32;  // bits per pixel; compression, sizes and colours stay 0
    // Bottom-up: the bitmap's last row first.
    uint8_t* row = out + kDIBHeaderLength;
    for (int64_t y = size.height - 1; y >= 0; --y, row += rowBytes)
        std::memcpy(row, bitmap->rowAddress(y), rowBytes);
    if (setDIB(dib.get(), /*convertToPNG=*/false, /*skipRawDIB=*/false).failed())
        return nullptr;
    return dib;
}
