#include "Agent/Chat/TLChatEnvelope.h"

#include <cstdio>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

bool isHighSurrogate(ZChar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(ZChar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether a cut before index would split a surrogate pair.
bool splitsPair(const ZChar* units, uint64_t length, uint64_t index) {
    return index > 0 && index < length && isHighSurrogate(units[index - 1]) && isLowSurrogate(units[index]);
}

}  // namespace

ZRef<ZString> TLChatEnvelope::key(const char* literal) { return ZString::constant(literal); }

ZRef<ZMutableDictionary> TLChatEnvelope::query(const char* query) {
    ZRef<ZMutableDictionary> item = ZMutableDictionary::dictionaryWithObjectForKey(key(query).get(), key("query").get());
    return envelope(nullptr, "iq", ZArray::arrayWithObject(item.get()).get());
}

ZRef<ZMutableDictionary> TLChatEnvelope::historyQuery(ZString* dialogID, ZNumber* from) {
    ZRef<ZMutableDictionary> item = ZMutableDictionary::dictionary();
    // Setting into a new dictionary fails only when memory runs out; the
    // envelope then lacks the key, as it would after any lost send.
    (void)item->setOrRemoveObjectForKey(dialogID, key("chatuid").get());
    (void)item->setObjectForKey(key("get-history").get(), key("query").get());
    (void)item->setOrRemoveObjectForKey(from, key("from").get());
    (void)item->setObjectForKey(ZNumber::numberWithInt(kHistoryCount).get(), key("count").get());
    return envelope(nullptr, "iq", ZArray::arrayWithObject(item.get()).get());
}

ZRef<ZMutableDictionary> TLChatEnvelope::envelope(ZString* dialogID, const char* tag, ZArray* content) {
    ZRef<ZMutableDictionary> envelope = ZMutableDictionary::dictionary();
    (void)envelope->setOrRemoveObjectForKey(dialogID, key("chatuid").get());  // only allocation fails
    (void)envelope->setObjectForKey(key(tag).get(), key("tag").get());
    (void)envelope->setOrRemoveObjectForKey(content, key("content").get());
    return envelope;
}

ZRef<ZMutableDictionary> TLChatEnvelope::presence(ZString* dialogID, const char* type, ZArray* uids) {
    ZRef<ZMutableDictionary> item = ZMutableDictionary::dictionaryWithObjectForKey(key(type).get(), key("type").get());
    (void)item->setOrRemoveObjectForKey(uids, key("uids").get());  // only allocation fails
    return envelope(dialogID, "presence", ZArray::arrayWithObject(item.get()).get());
}

ZRef<ZMutableDictionary> TLChatEnvelope::textItem(ZString* body, int64_t tmpuid, ZString* hash) {
    ZRef<ZMutableDictionary> item = ZMutableDictionary::dictionary();
    (void)item->setObjectForKey(key("chat").get(), key("type").get());  // only allocation fails
    (void)item->setOrRemoveObjectForKey(body, key("body").get());
    (void)item->setObjectForKey(ZNumber::numberWithLongLong(tmpuid).get(), key("tmpuid").get());
    (void)item->setOrRemoveObjectForKey(hash, key("hash").get());
    return item;
}

ZRef<ZString> TLChatEnvelope::textHash(const ZString* body, double secondsSince2001) {
    // The bytes of the UTF-8 form, so that a NUL in the body counts too.
    ZRef<ZData> utf8 = body ? body->dataUsingEncoding(kZStringEncodingUTF8) : nullptr;
    if (!utf8)
        return nullptr;
    char time[400];  // "%f" of any double fits: at most 309 integer digits
    const int timeLength = std::snprintf(time, sizeof time, "%f", secondsSince2001);
    if (timeLength < 0 || static_cast<size_t>(timeLength) >= sizeof time)
        return nullptr;
    std::string bytes;
    if (utf8->length() > 0)
        bytes.assign(static_cast<const char*>(utf8->bytes()), utf8->length());
    bytes.append(time, static_cast<size_t>(timeLength));
    uint8_t digest[ZMD5::kDigestLength];
    if (!ZMD5::digest(bytes.data(), bytes.size(), digest))
        return nullptr;
    static constexpr char kHex[] = "0123456789ABCDEF";
    char hex[2 * ZMD5::kDigestLength + 1] = {};
    for (uint32_t i = 0; i < ZMD5::kDigestLength; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return ZString::stringWithUTF8String(hex);
}

std::vector<ZRange> TLChatEnvelope::textChunks(const ZString* text) {
    std::vector<ZRange> chunks;
    if (!text)
        return chunks;
    const ZChar* units = text->characters();
    const uint64_t length = text->length();
    uint64_t limit = length < kMaxTextUnits ? length : kMaxTextUnits;
    // A pair cut by the limit would go out as half a character: leave it out.
    if (splitsPair(units, length, limit))
        --limit;
    for (uint64_t start = 0; start < limit;) {
        uint64_t end = limit - start > kChunkUnits ? start + kChunkUnits : limit;
        // Move the cut before a pair it would split; a chunk of 4000 units
        // still holds 3999 after that, so it never ends up empty.
        if (splitsPair(units, length, end))
            --end;
        chunks.push_back(ZRange{start, end - start});
        start = end;
    }
    return chunks;
}

ZRef<ZString> TLChatEnvelope::stringValue(const ZDictionary* dictionary, const char* name) {
    return dictionary ? dictionary->objectForKeyOfClass<ZString>(key(name).get()) : nullptr;
}

ZRef<ZArray> TLChatEnvelope::arrayValue(const ZDictionary* dictionary, const char* name) {
    return dictionary ? dictionary->objectForKeyOfClass<ZArray>(key(name).get()) : nullptr;
}

ZRef<ZDictionary> TLChatEnvelope::dictionaryValue(const ZDictionary* dictionary, const char* name) {
    return dictionary ? dictionary->objectForKeyOfClass<ZDictionary>(key(name).get()) : nullptr;
}

ZRef<ZDate> TLChatEnvelope::dateValue(const ZDictionary* dictionary, const char* name) {
    return dictionary ? dictionary->objectForKeyOfClass<ZDate>(key(name).get()) : nullptr;
}

ZRef<ZNumber> TLChatEnvelope::integerValue(const ZDictionary* dictionary, const char* name) {
    ZRef<ZNumber> number = dictionary ? dictionary->objectForKeyOfClass<ZNumber>(key(name).get()) : nullptr;
    return number && ZNumber::isIntegerType(number->numberType()) ? number : nullptr;
}

bool TLChatEnvelope::isInteger(MObject* value) {
    ZNumber* number = ZConformsTo<ZNumber>(value);
    return number && ZNumber::isIntegerType(number->numberType());
}

bool TLChatEnvelope::isString(MObject* value, const char* literal) {
    ZString* string = ZConformsTo<ZString>(value);
    return string && string->isEqual(key(literal).get());
}
