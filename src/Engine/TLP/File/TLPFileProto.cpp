#include "Engine/TLP/File/TLPFileProto.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

TLPFileType TLPFileTypeFromFileManagerType(const ZString* type) {
    if (!type)
        return TLPFileTypeUnknown;
    struct Entry {
        ZRef<ZString> (*key)();
        TLPFileType code;
    };
    static constexpr Entry kTypes[] = {
        {&kZFileManagerFileTypeDirectory, TLPFileTypeDirectory},
        {&kZFileManagerFileTypeRegular, TLPFileTypeRegular},
        {&kZFileManagerFileTypeSymbolicLink, TLPFileTypeSymbolicLink},
        {&kZFileManagerFileTypeSocket, TLPFileTypeSocket},
        {&kZFileManagerFileTypeCharacterSpecial, TLPFileTypeCharacterSpecial},
        {&kZFileManagerFileTypeBlockSpecial, TLPFileTypeBlockSpecial},
        {&kZFileManagerFileTypeFIFO, TLPFileTypeFIFO},
    };
    for (const Entry& entry : kTypes)
        if (type->isEqual(entry.key().get()))
            return entry.code;
    return TLPFileTypeUnknown;
}

// --- Primitive fields ---------------------------------------------------------

ZResult TLPReadString(ZByteBuffer& in, ZRef<ZString>& out) {
    int64_t length = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&length));
    // Zero or less is no string.
    if (length <= 0)
        return kZOK;
    // The bytes must lie within the message.
    if (static_cast<uint64_t>(length) > in.remaining())
        return ZCheckResult(kZErrInsufficientData);
    ZRef<ZString> text = ZString::stringWithBytes(in.currentPointer(), static_cast<uint64_t>(length),
                                                  kZStringEncodingUTF8);
    // Text that is not UTF-8 names nothing this side can act on.
    if (!text)
        return ZCheckResult(kZErrInvalidArguments);
    Z_RETURN_IF_FAILED(in.skip(static_cast<uint64_t>(length)));
    out = text;
    return kZOK;
}

ZResult TLPWriteString(ZWriteByteBuffer& out, const ZString* text) {
    if (!text || text->length() == 0)
        return out.writeVarint(0);
    // All the bytes, a NUL among them included, as they were read.
    ZRef<ZData> utf8 = text->dataUsingEncoding(kZStringEncodingUTF8);
    // A string without a UTF-8 form (an unpaired surrogate) cannot travel.
    if (!utf8)
        return ZCheckResult(kZErrInvalidArguments);
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(utf8->length())));
    return out.write(utf8->bytes(), utf8->length());
}

ZResult TLPReadByte(ZByteBuffer& in, uint8_t& out) { return in.readBytes(&out, 1); }

ZResult TLPWriteByte(ZWriteByteBuffer& out, uint8_t value) { return out.write(&value, 1); }

ZResult TLPWriteInt32(ZWriteByteBuffer& out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    return out.write(bytes, sizeof bytes);
}

ZResult TLPReadData(ZByteBuffer& in, uint64_t length, const uint8_t*& out) {
    const uint8_t* start = in.currentPointer();
    Z_RETURN_IF_FAILED(in.skip(length));
    out = start;
    return kZOK;
}

ZResult TLPReadRecord(ZByteBuffer& in, int64_t length, ZByteBuffer& record) {
    // A record never has a negative size.
    if (length < 0)
        return ZCheckResult(kZErrOverflow);
    const uint8_t* start = nullptr;
    Z_RETURN_IF_FAILED(TLPReadData(in, static_cast<uint64_t>(length), start));
    record = ZByteBuffer(start, static_cast<uint64_t>(length));
    return kZOK;
}

ZResult TLPWriteRecord(ZWriteByteBuffer& out, const ZWriteByteBuffer& record) {
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(record.length())));
    return out.write(record.bytes(), record.length());
}

// --- Records ------------------------------------------------------------------

ZResult TLPFileStats::decode(ZByteBuffer& in) {
    for (uint64_t* field : {&bytes, &files, &forks, &folders, &links})
        Z_RETURN_IF_FAILED(in.readUnsignedVarint(field));
    return kZOK;
}

ZResult TLPFileStats::encode(ZWriteByteBuffer& out) const {
    for (uint64_t field : {bytes, files, forks, folders, links})
        Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(field)));
    return kZOK;
}

ZResult TLPFileDirEntry::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readVarint(&flags));
    Z_RETURN_IF_FAILED(TLPReadByte(in, type));
    Z_RETURN_IF_FAILED(TLPReadString(in, name));
    if (flags & kHasSize)
        Z_RETURN_IF_FAILED(in.readVarint(&size));
    if (flags & kHasLinkTargetType)
        Z_RETURN_IF_FAILED(TLPReadByte(in, linkTargetType));
    return kZOK;
}

ZResult TLPFileDirEntry::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.writeVarint(flags));
    Z_RETURN_IF_FAILED(TLPWriteByte(out, type));
    Z_RETURN_IF_FAILED(TLPWriteString(out, name.get()));
    if (flags & kHasSize)
        Z_RETURN_IF_FAILED(out.writeVarint(size));
    if (flags & kHasLinkTargetType)
        Z_RETURN_IF_FAILED(TLPWriteByte(out, linkTargetType));
    return kZOK;
}

namespace {

// The date keys of the attribute record, in bit order; bit 5 is the
// permissions.
using KeyFunction = ZRef<ZString> (*)();
constexpr KeyFunction kAttributeDateKeys[] = {
    &kZFileManagerFileCreationDate, &kZFileManagerFileModificationDate, &kZFileManagerAttributeModificationDate,
    &kZFileManagerAccessDate,       &kZFileManagerBackupDate,
};
constexpr uint32_t kPermissionsBit = 1u << 5;

// Dates keep seconds since 1970 in a double, so they keep every millisecond
// only up to about 2^38 s (8,700 years) either side; the wire's values
// beyond are the limits of 64 bits.
constexpr int64_t kExactMilliseconds = (int64_t{1} << 38) * 1000;

// The wire's milliseconds for seconds since the reference date: a value
// read from the wire comes back as itself, so decoding and encoding again
// changes nothing.
int64_t millisecondsOfSeconds(double seconds) {
    if (std::fabs(seconds) < 4294967296.0) {
        // Within 2^32 s a value read from the wire may come back a few
        // microseconds off, below itself as often as above: the nearest
        // microsecond, with that much allowed below a millisecond, keeps it
        // whole; other dates lose what is below the millisecond.
        const int64_t microseconds = std::llround(seconds * 1000000.0) + 4;
        int64_t result = microseconds / 1000;
        if (microseconds % 1000 < 0)
            --result;  // down, also below zero
        return result;
    }
    if (std::fabs(seconds) * 1000.0 <= static_cast<double>(kExactMilliseconds))
        return std::llround(seconds * 1000.0);  // the double's error stays far below half a millisecond
    return seconds > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

ZResult TLPFileAttributes::decode(ZByteBuffer& in, ZRef<ZDictionary>& out) {
    uint32_t mask = 0;
    Z_RETURN_IF_FAILED(in.readVarint32(&mask));
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    if (!attributes)
        return ZCheckResult(kZErrFail);
    for (uint32_t bit = 0; bit < std::size(kAttributeDateKeys); ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        int64_t milliseconds = 0;
        Z_RETURN_IF_FAILED(in.readVarint(&milliseconds));
        // Past the range a date keeps to the millisecond, a value is the
        // far limit of its sign (and goes back out as that limit).
        double seconds = static_cast<double>(milliseconds) / 1000.0;
        if (milliseconds > kExactMilliseconds)
            seconds = static_cast<double>(INT64_MAX) / 1000.0;
        else if (milliseconds < -kExactMilliseconds)
            seconds = static_cast<double>(INT64_MIN) / 1000.0;
        ZRef<ZDate> date = ZDate::dateWithTimeIntervalSinceReferenceDate(seconds);
        if (!date)
            return ZCheckResult(kZErrFail);
        Z_RETURN_IF_FAILED(attributes->setObjectForKey(date.get(), kAttributeDateKeys[bit]().get()));
    }
    if (mask & kPermissionsBit) {
        uint32_t permissions = 0;
        Z_RETURN_IF_FAILED(in.readVarint32(&permissions));
        ZRef<ZNumber> number = ZNumber::numberWithUnsignedInt(permissions);
        if (!number)
            return ZCheckResult(kZErrFail);
        Z_RETURN_IF_FAILED(attributes->setObjectForKey(number.get(), kZFilePosixPermissions().get()));
    }
    out = attributes;
    return kZOK;
}

ZResult TLPFileAttributes::encode(ZWriteByteBuffer& out, const ZDictionary* attributes) {
    uint32_t mask = 0;
    int64_t milliseconds[std::size(kAttributeDateKeys)] = {};
    for (uint32_t bit = 0; attributes && bit < std::size(kAttributeDateKeys); ++bit) {
        ZRef<ZDate> date = attributes->objectForKeyOfClass<ZDate>(kAttributeDateKeys[bit]().get());
        if (!date)
            continue;
        const double seconds = date->intervalSinceReferenceDate();
        // A date that is no number has no value on the wire.
        if (!std::isfinite(seconds))
            return ZCheckResult(kZErrInvalidArguments);
        milliseconds[bit] = millisecondsOfSeconds(seconds);
        mask |= 1u << bit;
    }
    ZRef<ZNumber> permissions =
        attributes ? attributes->objectForKeyOfClass<ZNumber>(kZFilePosixPermissions().get()) : nullptr;
    if (permissions && permissions->unsignedIntValue() != 0)
        mask |= kPermissionsBit;
    Z_RETURN_IF_FAILED(out.writeVarint(mask));
    for (uint32_t bit = 0; bit < std::size(kAttributeDateKeys); ++bit)
        if (mask & (1u << bit))
            Z_RETURN_IF_FAILED(out.writeVarint(milliseconds[bit]));
    if (mask & kPermissionsBit)
        Z_RETURN_IF_FAILED(out.writeVarint(permissions->unsignedIntValue()));
    return kZOK;
}

// --- Messages -----------------------------------------------------------------

ZResult TLPFileMessageServerCapsBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&word));
    int64_t count = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&count));
    // A count below zero lists nothing that can be read.
    if (count < 0)
        return ZCheckResult(kZErrOverflow);
    // Codes are appended as they are read; each takes at least one byte, so
    // a huge count ends at the message's end.
    codes.clear();
    for (int64_t i = 0; i < count; ++i) {
        int64_t code = 0;
        Z_RETURN_IF_FAILED(in.readVarint(&code));
        codes.push_back(code);
    }
    hasSeparator = in.remaining() > 0;
    if (hasSeparator)
        Z_RETURN_IF_FAILED(in.readVarint(&separator));
    return kZOK;
}

ZResult TLPFileMessageServerCapsBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, word));
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(codes.size())));
    for (int64_t code : codes)
        Z_RETURN_IF_FAILED(out.writeVarint(code));
    if (hasSeparator)
        Z_RETURN_IF_FAILED(out.writeVarint(separator));
    return kZOK;
}

ZResult TLPFileMessageStatusBody::decode(ZByteBuffer& in) {
    int64_t value = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&value));
    // A status is a 32-bit code.
    if (value < INT32_MIN || value > INT32_MAX)
        return ZCheckResult(kZErrOverflow);
    status = static_cast<int32_t>(value);
    int64_t present = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&present));
    if (present & kHasText)
        Z_RETURN_IF_FAILED(TLPReadString(in, text));
    if (present & kHasPath)
        Z_RETURN_IF_FAILED(TLPReadString(in, path));
    return kZOK;
}

ZResult TLPFileMessageStatusBody::encode(ZWriteByteBuffer& out) const {
    const int64_t present = (text ? int64_t{kHasText} : 0) | (path ? int64_t{kHasPath} : 0);
    Z_RETURN_IF_FAILED(out.writeVarint(status));
    Z_RETURN_IF_FAILED(out.writeVarint(present));
    if (text)
        Z_RETURN_IF_FAILED(TLPWriteString(out, text.get()));
    if (path)
        Z_RETURN_IF_FAILED(TLPWriteString(out, path.get()));
    return kZOK;
}

ZResult TLPFileMessageOpenBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(TLPReadByte(in, mode));
    Z_RETURN_IF_FAILED(TLPReadByte(in, access));
    return TLPReadString(in, path);
}

ZResult TLPFileMessageOpenBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteByte(out, mode));
    Z_RETURN_IF_FAILED(TLPWriteByte(out, access));
    return TLPWriteString(out, path.get());
}

ZResult TLPFileMessageOpenReplyBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&status));
    Z_RETURN_IF_FAILED(in.readInt32(&handle));
    return in.readVarint(&size);
}

ZResult TLPFileMessageOpenReplyBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, status));
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, handle));
    return out.writeVarint(size);
}

ZResult TLPFileMessageReadBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&handle));
    Z_RETURN_IF_FAILED(in.readUnsignedVarint(&offset));
    return in.readUnsignedVarint(&length);
}

ZResult TLPFileMessageReadBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, handle));
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(offset)));
    return out.writeVarint(static_cast<int64_t>(length));
}

ZResult TLPFileMessageReadReplyBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&status));
    Z_RETURN_IF_FAILED(in.readUnsignedVarint(&length));
    return TLPReadData(in, length, data);
}

ZResult TLPFileMessageReadReplyBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, status));
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(length)));
    return out.write(data, length);
}

ZResult TLPFileMessageWriteBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&handle));
    Z_RETURN_IF_FAILED(in.readUnsignedVarint(&offset));
    Z_RETURN_IF_FAILED(in.readUnsignedVarint(&length));
    return TLPReadData(in, length, data);
}

ZResult TLPFileMessageWriteBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, handle));
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(offset)));
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(length)));
    return out.write(data, length);
}

ZResult TLPFileMessageWriteReplyBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&status));
    return in.readUnsignedVarint(&written);
}

ZResult TLPFileMessageWriteReplyBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, status));
    return out.writeVarint(static_cast<int64_t>(written));
}

ZResult TLPFileMessageReadDirBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&handle));
    return in.readVarint32(&maximum);
}

ZResult TLPFileMessageReadDirBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteInt32(out, handle));
    return out.writeVarint(maximum);
}

ZResult TLPFileMessagePathStatsBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(stats.decode(in));
    int64_t final = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&final));
    isFinal = final != 0;
    return kZOK;
}

ZResult TLPFileMessagePathStatsBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(stats.encode(out));
    return out.writeVarint(isFinal ? 1 : 0);
}

ZResult TLPFileMessageSharesBody::decode(ZByteBuffer& in) {
    uint32_t count = 0;
    Z_RETURN_IF_FAILED(in.readVarint32(&count));
    // Records are appended as they are read; each takes at least its length
    // byte, so a count near 2^32 ends at the message's end.
    shares.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        Z_RETURN_IF_FAILED(in.readVarint32(&length));
        ZByteBuffer record;
        Z_RETURN_IF_FAILED(TLPReadRecord(in, length, record));
        TLPFileShareRecord share;
        Z_RETURN_IF_FAILED(TLPReadString(record, share.name));
        Z_RETURN_IF_FAILED(TLPReadString(record, share.path));
        Z_RETURN_IF_FAILED(record.readInt32(&share.flags));
        Z_RETURN_IF_FAILED(TLPReadString(record, share.nativePath));
        shares.push_back(std::move(share));
    }
    return kZOK;
}

ZResult TLPFileMessageSharesBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(shares.size())));
    for (const TLPFileShareRecord& share : shares) {
        ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
        Z_RETURN_IF_FAILED(TLPWriteString(*record, share.name.get()));
        Z_RETURN_IF_FAILED(TLPWriteString(*record, share.path.get()));
        Z_RETURN_IF_FAILED(TLPWriteInt32(*record, share.flags));
        Z_RETURN_IF_FAILED(TLPWriteString(*record, share.nativePath.get()));
        Z_RETURN_IF_FAILED(TLPWriteRecord(out, *record));
    }
    return kZOK;
}

ZResult TLPFileMessageStartReceiveBody::decode(ZByteBuffer& in) { return TLPReadString(in, destination); }

ZResult TLPFileMessageStartReceiveBody::encode(ZWriteByteBuffer& out) const {
    return TLPWriteString(out, destination.get());
}

ZResult TLPFileMessageStartSendBody::decode(ZByteBuffer& in) {
    int64_t count = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&count));
    // A count below zero lists nothing that can be read.
    if (count < 0)
        return ZCheckResult(kZErrOverflow);
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return ZCheckResult(kZErrFail);
    // Each path takes at least its length byte, so a huge count ends at the
    // message's end.
    for (int64_t i = 0; i < count; ++i) {
        ZRef<ZString> path = ZString::string();
        Z_RETURN_IF_FAILED(TLPReadString(in, path));
        Z_RETURN_IF_FAILED(list->addObject(path.get()));
    }
    paths = list;
    return kZOK;
}

ZResult TLPFileMessageStartSendBody::encode(ZWriteByteBuffer& out) const {
    const uint64_t count = paths ? paths->count() : 0;
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(count)));
    for (uint64_t i = 0; i < count; ++i)
        Z_RETURN_IF_FAILED(TLPWriteString(out, ZConformsTo<ZString>(paths->objectAtIndexUnretained(i))));
    return kZOK;
}

ZResult TLPFileMessageSessionStatsBody::decode(ZByteBuffer& in) { return stats.decode(in); }

ZResult TLPFileMessageSessionStatsBody::encode(ZWriteByteBuffer& out) const { return stats.encode(out); }

ZResult TLPFileMessageCreateItemBody::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(TLPReadByte(in, kind));
    Z_RETURN_IF_FAILED(TLPReadString(in, name));
    if (kind == kSymbolicLink)
        Z_RETURN_IF_FAILED(TLPReadString(in, linkTarget));
    if (kind == kFile)
        Z_RETURN_IF_FAILED(in.readVarint(&size));
    int64_t length = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&length));
    ZByteBuffer record;
    Z_RETURN_IF_FAILED(TLPReadRecord(in, length, record));
    return TLPFileAttributes::decode(record, attributes);
}

ZResult TLPFileMessageCreateItemBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(TLPWriteByte(out, kind));
    Z_RETURN_IF_FAILED(TLPWriteString(out, name.get()));
    if (kind == kSymbolicLink)
        Z_RETURN_IF_FAILED(TLPWriteString(out, linkTarget.get()));
    if (kind == kFile)
        Z_RETURN_IF_FAILED(out.writeVarint(size));
    ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(TLPFileAttributes::encode(*record, attributes.get()));
    return TLPWriteRecord(out, *record);
}

ZResult TLPFileMessageFileDataBody::decode(ZByteBuffer& in) {
    int64_t value = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&value));
    // File data never has a negative size.
    if (value < 0)
        return ZCheckResult(kZErrInvalidArguments);
    length = static_cast<uint64_t>(value);
    return TLPReadData(in, length, data);
}

ZResult TLPFileMessageFileDataBody::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(length)));
    return out.write(data, length);
}
