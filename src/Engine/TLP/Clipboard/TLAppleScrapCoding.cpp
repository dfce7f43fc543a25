#include "Engine/TLP/Clipboard/TLAppleScrapCoding.h"

#include <limits>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

namespace TLAppleScrapCoding {

// Short reads are ordinary ends of the input: handed on without a trace.

ZResult Reader::readCount(uint32_t& out) {
    // Four bytes must be left.
    if (m_length - m_at < 4)
        return kZErrInsufficientData;
    const uint8_t* p = m_bytes + m_at;
    out = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
    m_at += 4;
    return kZOK;
}

ZResult Reader::readBytes(const uint8_t*& bytes, uint32_t& length) {
    TLP_RETURN_IF_FAILED(readCount(length));
    // The bytes must be all there; m_at never passes m_length, so the
    // subtraction cannot wrap.
    if (m_length - m_at < length)
        return kZErrInsufficientData;
    bytes = m_bytes + m_at;
    m_at += length;
    return kZOK;
}

ZResult Reader::readString(ZRef<ZString>& out) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    TLP_RETURN_IF_FAILED(readBytes(bytes, length));
    if (length == 0) {
        out = nullptr;
        return kZOK;
    }
    out = ZString::stringWithBytes(bytes, length, kZStringEncodingUTF8);
    return out ? kZOK : kZErrFail;
}

ZResult Reader::readFlavour(Flavour& out) {
    out = Flavour();
    TLP_RETURN_IF_FAILED(readString(out.uti));
    uint32_t reserved = 0;
    TLP_RETURN_IF_FAILED(readCount(reserved));
    uint32_t tagCount = 0;
    TLP_RETURN_IF_FAILED(readCount(tagCount));
    ZRef<ZString> classKey = ZString::constant(kTLClipboardTagClassKey);
    ZRef<ZString> tagKey = ZString::constant(kTLClipboardTagKey);
    // Each tag takes at least eight bytes, so a large count ends at the
    // first short read.
    for (uint32_t i = 0; i < tagCount; ++i) {
        ZRef<ZString> tagClass, tag;
        TLP_RETURN_IF_FAILED(readString(tagClass));
        TLP_RETURN_IF_FAILED(readString(tag));
        if (!out.tags && !(out.tags = ZMutableArray::array()))
            return kZErrFail;
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!entry)
            return kZErrFail;
        ZRef<ZString> empty = ZString::string();
        TLP_RETURN_IF_FAILED(entry->setObjectForKey(tagClass ? tagClass.get() : empty.get(), classKey.get()));
        TLP_RETURN_IF_FAILED(entry->setObjectForKey(tag ? tag.get() : empty.get(), tagKey.get()));
        TLP_RETURN_IF_FAILED(out.tags->addObject(entry.get()));
    }
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    TLP_RETURN_IF_FAILED(readBytes(bytes, length));
    if (length > 0 && !(out.data = ZData::dataWithBytes(bytes, length)))
        return kZErrFail;
    return kZOK;
}

ZRef<ZMutableData> newScrap(uint64_t flavourCount) {
    ZRef<ZMutableData> out = ZMutableData::data();
    if (!out || flavourCount > std::numeric_limits<uint32_t>::max() ||
        appendCount(*out, static_cast<uint32_t>(flavourCount)).failed())
        return nullptr;
    return out;
}

ZResult appendCount(ZMutableData& out, uint32_t count) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                              static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    return out.appendBytes(bytes, sizeof bytes);
}

namespace {

ZResult appendPart(ZMutableData& out, const void* bytes, uint64_t length) {
    if (length > std::numeric_limits<uint32_t>::max())
        return kZErrOverflow;
    TLP_RETURN_IF_FAILED(appendCount(out, static_cast<uint32_t>(length)));
    return length ? out.appendBytes(bytes, length) : kZOK;
}

ZResult appendString(ZMutableData& out, const ZString* string) {
    ZRef<ZData> bytes = string ? string->dataUsingEncoding(kZStringEncodingUTF8) : nullptr;
    if (string && !bytes)
        return kZErrFail;
    return appendPart(out, bytes ? bytes->bytes() : nullptr, bytes ? bytes->length() : 0);
}

}  // namespace

ZResult appendFlavour(ZMutableData& out, const ZString* uti, const ZArray* tags, const ZData* data) {
    TLP_RETURN_IF_FAILED(appendString(out, uti));
    TLP_RETURN_IF_FAILED(appendCount(out, 0));  // reserved
    const uint64_t tagCount = tags ? tags->count() : 0;
    if (tagCount > std::numeric_limits<uint32_t>::max())
        return kZErrOverflow;
    TLP_RETURN_IF_FAILED(appendCount(out, static_cast<uint32_t>(tagCount)));
    ZRef<ZString> classKey = ZString::constant(kTLClipboardTagClassKey);
    ZRef<ZString> tagKey = ZString::constant(kTLClipboardTagKey);
    for (uint64_t i = 0; i < tagCount; ++i) {
        ZDictionary* entry = ZConformsTo<ZDictionary>(tags->objectAtIndexUnretained(i));
        ZRef<ZString> tagClass = entry ? entry->stringForKey(classKey.get()) : nullptr;
        ZRef<ZString> tag = entry ? entry->stringForKey(tagKey.get()) : nullptr;
        if (!tagClass || !tag)
            return kZErrInvalidArguments;
        TLP_RETURN_IF_FAILED(appendString(out, tagClass.get()));
        TLP_RETURN_IF_FAILED(appendString(out, tag.get()));
    }
    return appendPart(out, data ? data->bytes() : nullptr, data ? data->length() : 0);
}

}  // namespace TLAppleScrapCoding
