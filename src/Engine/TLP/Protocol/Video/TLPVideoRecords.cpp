#include "Engine/TLP/Protocol/Video/TLPVideoRecords.h"

#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

namespace TLPVideoRecords {

namespace {

// Bytes per pixel of the four bitmap formats; 0 for any other code.
int64_t bytesPerPixelOfFormat(int32_t format) {
    switch (format) {
        case kZBitmapFormatRGBA32:
        case kZBitmapFormatBGRA32:
            return 4;
        case kZBitmapFormatRGB555:
        case kZBitmapFormatRGB565:
            return 2;
        default:
            return 0;
    }
}

// Writes a nested record filled by fill(nestedEncoder).
template <typename Fill>
ZResult encodeRecord(MDataEncoder& encoder, int64_t field, Fill fill) {
    ZRef<MDataEncoder> nested;
    TLP_RETURN_IF_FAILED(encoder.nestedEncoder(nested));
    TLP_RETURN_IF_FAILED(fill(*nested));
    return encoder.encodeNested(nested.get(), field);
}

ZResult encodeMode(MDataEncoder& encoder, const TLDisplayMode& mode) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(mode.modeId(), 0));
    TLP_RETURN_IF_FAILED(encodeSize(encoder, mode.physicalSize(), 1));
    TLP_RETURN_IF_FAILED(encodeSize(encoder, mode.logicalSize(), 2));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(mode.scale(), 3));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(mode.refreshRate(), 4));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(mode.bitsPerPixel(), 5));
    return encoder.encodeUInt8(mode.isInterlaced() ? 1 : 0, 6);
}

ZResult decodeMode(MDataDecoder& decoder, ZRef<TLDisplayMode>& out) {
    uint32_t modeId = 0;
    ZIntSize physical;
    ZIntSize logical;
    double scale = 0;
    double refreshRate = 0;
    uint32_t bitsPerPixel = 0;
    uint8_t interlaced = 0;
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&modeId, 0, 0));
    TLP_RETURN_IF_FAILED(decodeSize(decoder, 1, physical));
    TLP_RETURN_IF_FAILED(decodeSize(decoder, 2, logical));
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&scale, 3, 0));
    if (TLPMessageCoding::hasField(decoder, 4))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&refreshRate, 4, 0));
    if (TLPMessageCoding::hasField(decoder, 5))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&bitsPerPixel, 5, 0));
    if (TLPMessageCoding::hasField(decoder, 6))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&interlaced, 6, 0));
    ZRef<TLDisplayMode> mode =
        TLDisplayMode::modeWithId(modeId, physical, logical, refreshRate, bitsPerPixel, scale, interlaced != 0);
    if (!mode)
        return kZErrFail;
    out = std::move(mode);
    return kZOK;
}

ZResult encodeDisplay(MDataEncoder& encoder, const TLDisplayInfo& display) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(display.displayId(), 0));
    TLP_RETURN_IF_FAILED(encodeRect(encoder, display.physicalRect(), 1));
    TLP_RETURN_IF_FAILED(encodeRect(encoder, display.logicalRect(), 2));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(display.currentModeId(), 3));
    for (const ZRef<TLDisplayMode>& mode : display.modes()) {
        if (!mode)
            return kZErrInvalidArguments;
        TLP_RETURN_IF_FAILED(encodeRecord(encoder, 4, [&](MDataEncoder& nested) { return encodeMode(nested, *mode); }));
    }
    return kZOK;
}

ZResult decodeDisplay(MDataDecoder& decoder, ZRef<TLDisplayInfo>& out) {
    uint32_t displayId = 0;
    ZIntRect physical;
    ZIntRect logical;
    uint32_t currentModeId = 0;
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&displayId, 0, 0));
    TLP_RETURN_IF_FAILED(decodeRect(decoder, 1, physical));
    TLP_RETURN_IF_FAILED(decodeRect(decoder, 2, logical));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&currentModeId, 3, 0));
    TLDisplayModeList modes;
    const uint64_t count = decoder.occurrenceCount(4);
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<MDataDecoder> nested;
        TLP_RETURN_IF_FAILED(TLPMessageCoding::openPresentNested(decoder, 4, static_cast<int64_t>(i), nested));
        ZRef<TLDisplayMode> mode;
        TLP_RETURN_IF_FAILED(decodeMode(*nested, mode));
        modes.push_back(std::move(mode));
    }
    ZRef<TLDisplayInfo> display =
        TLDisplayInfo::displayWithId(displayId, physical, logical, std::move(modes), currentModeId);
    if (!display)
        return kZErrFail;
    out = std::move(display);
    return kZOK;
}

}  // namespace

ZResult encodeRect(MDataEncoder& encoder, const ZIntRect& rect, int64_t field) {
    return encodeRecord(encoder, field, [&](MDataEncoder& nested) -> ZResult {
        TLP_RETURN_IF_FAILED(nested.encodeInt32(static_cast<int32_t>(rect.x), 0));
        TLP_RETURN_IF_FAILED(nested.encodeInt32(static_cast<int32_t>(rect.y), 1));
        TLP_RETURN_IF_FAILED(nested.encodeInt32(static_cast<int32_t>(rect.width), 2));
        return nested.encodeInt32(static_cast<int32_t>(rect.height), 3);
    });
}

ZResult decodeRect(MDataDecoder& decoder, int64_t field, ZIntRect& out) {
    ZRef<MDataDecoder> nested;
    TLP_RETURN_IF_FAILED(TLPMessageCoding::openPresentNested(decoder, field, 0, nested));
    int32_t values[4] = {};
    for (int64_t i = 0; i < 4; ++i)
        TLP_RETURN_IF_FAILED(nested->decodeInt32(&values[i], i, 0));
    out = ZIntRect{values[0], values[1], values[2], values[3]};
    return kZOK;
}

ZResult encodeSize(MDataEncoder& encoder, const ZIntSize& size, int64_t field) {
    return encodeRecord(encoder, field, [&](MDataEncoder& nested) -> ZResult {
        TLP_RETURN_IF_FAILED(nested.encodeInt32(static_cast<int32_t>(size.width), 0));
        return nested.encodeInt32(static_cast<int32_t>(size.height), 1);
    });
}

ZResult decodeSize(MDataDecoder& decoder, int64_t field, ZIntSize& out) {
    ZRef<MDataDecoder> nested;
    TLP_RETURN_IF_FAILED(TLPMessageCoding::openPresentNested(decoder, field, 0, nested));
    int32_t width = 0;
    int32_t height = 0;
    TLP_RETURN_IF_FAILED(nested->decodeInt32(&width, 0, 0));
    TLP_RETURN_IF_FAILED(nested->decodeInt32(&height, 1, 0));
    out = ZIntSize{width, height};
    return kZOK;
}

ZResult encodeDisplays(MDataEncoder& encoder, const TLDisplayInfoList& displays, int64_t field) {
    for (const ZRef<TLDisplayInfo>& display : displays) {
        if (!display)
            return kZErrInvalidArguments;
        TLP_RETURN_IF_FAILED(
            encodeRecord(encoder, field, [&](MDataEncoder& nested) { return encodeDisplay(nested, *display); }));
    }
    return kZOK;
}

ZResult decodeDisplays(MDataDecoder& decoder, int64_t field, TLDisplayInfoList& displays) {
    const uint64_t count = decoder.occurrenceCount(field);
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<MDataDecoder> nested;
        TLP_RETURN_IF_FAILED(TLPMessageCoding::openPresentNested(decoder, field, static_cast<int64_t>(i), nested));
        ZRef<TLDisplayInfo> display;
        TLP_RETURN_IF_FAILED(decodeDisplay(*nested, display));
        displays.push_back(std::move(display));
    }
    return kZOK;
}

ZResult encodeBitmap(MDataEncoder& encoder, ZBitmap* bitmap, int64_t field) {
    if (!bitmap)
        return kZErrInvalidArguments;
    const int64_t bytesPerPixel = bytesPerPixelOfFormat(bitmap->format());
    // Only the four formats have a code a reader understands.
    if (bytesPerPixel == 0)
        return kZErrInvalidArguments;
    const ZIntSize size = bitmap->size();
    // Sides travel as int32 and must describe a real buffer.
    if (size.width < 0 || size.height < 0 || size.width > INT32_MAX || size.height > INT32_MAX)
        return kZErrInvalidArguments;
    const uint64_t rowLength = static_cast<uint64_t>(size.width * bytesPerPixel);
    std::vector<uint8_t> pixels;
    bitmap->lockPixels();
    // The bitmap's rows must hold width x bytes-per-pixel bytes each.
    const bool hasRows = size.height == 0 || rowLength == 0 ||
                         (bitmap->data() && static_cast<uint64_t>(bitmap->bytesPerRow()) >= rowLength);
    if (hasRows) {
        pixels.resize(rowLength * static_cast<uint64_t>(size.height));
        for (int64_t row = 0; row < size.height && rowLength > 0; ++row)
            std::memcpy(pixels.data() + static_cast<uint64_t>(row) * rowLength, bitmap->rowAddress(row), rowLength);
    }
    bitmap->unlockPixels();
    if (!hasRows)
        return kZErrInvalidArguments;
    return encodeRecord(encoder, field, [&](MDataEncoder& nested) -> ZResult {
        TLP_RETURN_IF_FAILED(nested.encodeInt32(static_cast<int32_t>(size.width), 0));
        TLP_RETURN_IF_FAILED(nested.encodeInt32(static_cast<int32_t>(size.height), 1));
        TLP_RETURN_IF_FAILED(nested.encodeInt32(bitmap->format(), 2));
        return nested.encodeBytes(pixels.data(), pixels.size(), 3);
    });
}

ZResult decodeBitmap(MDataDecoder& decoder, int64_t field, ZRef<ZBitmap>& out) {
    ZRef<MDataDecoder> nested;
    TLP_RETURN_IF_FAILED(TLPMessageCoding::openPresentNested(decoder, field, 0, nested));
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    TLP_RETURN_IF_FAILED(nested->decodeInt32(&width, 0, 0));
    TLP_RETURN_IF_FAILED(nested->decodeInt32(&height, 1, 0));
    TLP_RETURN_IF_FAILED(nested->decodeInt32(&format, 2, 0));
    ZRef<ZData> pixels;
    TLP_RETURN_IF_FAILED(nested->decodeData(pixels, 3, 0));
    const int64_t bytesPerPixel = bytesPerPixelOfFormat(format);
    // A format without a code has no pixel size to check the bytes against.
    if (bytesPerPixel == 0)
        return kZErrFail;
    // Negative sides describe no bitmap.
    if (width < 0 || height < 0)
        return kZErrFail;
    // Oversized sides are refused before anything is allocated for them.
    if (width > kMaxBitmapSide || height > kMaxBitmapSide)
        return kZErrFail;
    // Both sides are at most kMaxBitmapSide, so the product fits 64 bits.
    const int64_t rowLength = int64_t{width} * bytesPerPixel;
    const uint64_t expected = static_cast<uint64_t>(rowLength) * static_cast<uint64_t>(height);
    // The bytes must be exactly the rows the sides and format describe.
    if (pixels->length() != expected)
        return kZErrFail;
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
    if (!bitmap)
        return kZErrFail;
    bitmap->setSizeWithBytesPerRow(ZIntSize{width, height}, rowLength);
    if (expected > 0) {
        // The buffer could not be had.
        if (!bitmap->data() || bitmap->bytesPerRow() != rowLength)
            return kZErrFail;
        std::memcpy(bitmap->data(), pixels->bytes(), static_cast<size_t>(expected));
    }
    out = std::move(bitmap);
    return kZOK;
}

}  // namespace TLPVideoRecords
