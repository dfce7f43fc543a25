// Arbitrary bytes as a channel message: the first byte picks the channel
// (video, input, sound, clipboard), the rest is the body. A body that
// decodes must encode, the encoding must decode again, and encoding that
// must give the same bytes. Bodies that carry dictionaries (media
// attributes, sample attachments, clipboard capabilities and contents) are
// written in their dictionary's order, which may differ between the two
// decodes: for those the two encodings must have the same length and, for
// the clipboard, the same contents.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/Engine/TLP/Protocol/TLPChannelMessageTable.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

namespace {

void discard(void*, const char*, size_t) {}

struct Round {
    ZRef<ZObject> message;
    std::string bytes;  // the message encoded again
};

// Decodes the body as the channel's message and encodes it again; false when
// the body does not decode.
bool decodeAndEncode(const std::string& channel, const uint8_t* body, size_t length, Round& out) {
    ZRef<ZBinaryDecoder> decoder;
    if (ZBinaryDecoder::createWithBytes(body, length, decoder).failed())
        return false;
    uint8_t code = 0;
    if (decoder->decodeUInt8(&code, 0, 0).failed())
        return false;
    const TLPChannelMessages::Entry* entry = TLPChannelMessages::entryForCode(channel, code);
    if (!entry)
        return false;
    out.message = entry->make();
    MDataCoding* coding = ZConformsTo<MDataCoding>(out.message.get());
    if (!coding)
        __builtin_trap();
    if (coding->decodeWithCoder(*decoder).failed())
        return false;
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    // What decoded must encode.
    if (coding->encodeWithCoder(*encoder).failed())
        __builtin_trap();
    out.bytes.assign(static_cast<const char*>(encoder->data()->bytes()), encoder->data()->length());
    return true;
}

bool carriesDictionaries(const std::string& channel, const char* name) {
    if (channel == "clipboard")
        return std::strcmp(name, "Status") != 0;
    static const char* const kNames[] = {"MediaType", "FrameData", "ServerFormats", "ClientFormats", "Sample"};
    for (const char* n : kNames)
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

bool sameData(const ZData* a, const ZData* b) {
    if (!a || !b)
        return a == b;
    return a->length() == b->length() && (a->length() == 0 || std::memcmp(a->bytes(), b->bytes(), a->length()) == 0);
}

// Same types with the same data, in any order.
bool sameClipboard(const TLClipboard* a, const TLClipboard* b) {
    if (!a || !b)
        return a == b;
    if (a->types()->count() != b->types()->count())
        return false;
    for (uint64_t i = 0; i < a->types()->count(); ++i) {
        auto* type = ZConformsTo<ZString>(a->types()->objectAtIndexUnretained(i));
        if (!type || !b->entryForType(type))
            return false;
        if (!sameData(a->dataForType(type).get(), b->dataForType(type).get()))
            return false;
    }
    return true;
}

template <typename T>
bool sameTransaction(ZObject* a, ZObject* b) {
    T* x = ZConformsTo<T>(a);
    T* y = ZConformsTo<T>(b);
    if (!x || !y)
        return !x && !y;
    return x->transaction() == y->transaction() && sameClipboard(x->clipboard(), y->clipboard());
}

template <typename T>
bool sameCapabilities(ZObject* a, ZObject* b) {
    T* x = ZConformsTo<T>(a);
    T* y = ZConformsTo<T>(b);
    if (!x || !y)
        return !x && !y;
    const ZDictionary* cx = x->capabilities();
    const ZDictionary* cy = y->capabilities();
    if (!cx || !cy || cx->count() != cy->count())
        return false;
    // Values compare by their descriptions, so that NaNs match.
    ZRef<ZArray> keys = cx->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        ZObject* key = keys->objectAtIndexUnretained(i);
        ZRef<ZObject> vx = cx->objectForKey(key);
        ZRef<ZObject> vy = cy->objectForKey(key);
        if (!vy)
            return false;
        if (std::strcmp(vx->description()->UTF8String(), vy->description()->UTF8String()) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size == 0)
        return 0;
    const std::string channel = TLPChannelMessages::kChannels[data[0] % 4];
    Round first;
    if (!decodeAndEncode(channel, data + 1, size - 1, first))
        return 0;
    Round second;
    // Our own encoding must decode.
    if (!decodeAndEncode(channel, reinterpret_cast<const uint8_t*>(first.bytes.data()), first.bytes.size(), second))
        __builtin_trap();
    const char* name = first.message->className() + std::strlen("TLP") + channel.size() + std::strlen("Message");
    if (!carriesDictionaries(channel, name)) {
        if (first.bytes != second.bytes)
            __builtin_trap();
        return 0;
    }
    // Reordered entries keep every entry's bytes, so the length stays.
    if (first.bytes.size() != second.bytes.size())
        __builtin_trap();
    ZObject* a = first.message.get();
    ZObject* b = second.message.get();
    bool same = true;
    if (ZConformsTo<TLPClipboardMessageClientCaps>(a))
        same = sameCapabilities<TLPClipboardMessageClientCaps>(a, b);
    else if (ZConformsTo<TLPClipboardMessageServerCaps>(a))
        same = sameCapabilities<TLPClipboardMessageServerCaps>(a, b);
    else if (ZConformsTo<TLPClipboardMessagePromises>(a))
        same = sameTransaction<TLPClipboardMessagePromises>(a, b);
    else if (ZConformsTo<TLPClipboardMessageDataRequest>(a))
        same = sameTransaction<TLPClipboardMessageDataRequest>(a, b);
    else if (ZConformsTo<TLPClipboardMessageData>(a))
        same = sameTransaction<TLPClipboardMessageData>(a, b);
    if (!same)
        __builtin_trap();
    return 0;
}
