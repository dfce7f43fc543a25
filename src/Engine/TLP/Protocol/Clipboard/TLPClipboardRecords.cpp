#include "Engine/TLP/Protocol/Clipboard/TLPClipboardRecords.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

namespace TLPClipboardRecords {

ZResult encodeCapabilities(MDataEncoder& encoder, const ZDictionary* capabilities) {
    if (!capabilities)
        return kZErrFail;
    ZRef<ZEnumerator> keys = capabilities->keyEnumerator();
    if (!keys)
        return kZErrFail;
    while (ZRef<ZObject> key = keys->nextObject()) {
        ZString* name = ZConformsTo<ZString>(key.get());
        if (!name)
            return kZErrFail;
        ZRef<ZObject> value = capabilities->objectForKey(key.get());
        TLP_RETURN_IF_FAILED(encoder.encodeString(name, 1));
        TLP_RETURN_IF_FAILED(encoder.encodeObject(value.get(), 2));
    }
    return kZOK;
}

ZResult decodeCapabilities(MDataDecoder& decoder, ZRef<ZDictionary>& out) {
    const uint64_t count = decoder.occurrenceCount(1);
    // Every key needs its value and every value its key.
    if (decoder.occurrenceCount(2) != count)
        return kZErrFail;
    ZRef<ZMutableDictionary> capabilities = ZMutableDictionary::dictionary();
    if (!capabilities)
        return kZErrFail;
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZString> key;
        TLP_RETURN_IF_FAILED(decoder.decodeString(key, 1, static_cast<int64_t>(i)));
        ZRef<ZObject> value;
        TLP_RETURN_IF_FAILED(decoder.decodeValue(value, 2, static_cast<int64_t>(i)));
        // Capabilities are numbers; text, bytes and nulls are not.
        if (!ZConformsTo<ZNumber>(value.get()))
            return kZErrNotFound;
        TLP_RETURN_IF_FAILED(capabilities->setObjectForKey(value.get(), key.get()));
    }
    out = std::move(capabilities);
    return kZOK;
}

ZResult encodeContents(MDataEncoder& encoder, TLClipboard* clipboard, int64_t field) {
    if (!clipboard)
        return ZCheckResult(kZErrInvalidArguments);
    ZRef<MDataEncoder> nested;
    Z_RETURN_IF_FAILED(encoder.nestedEncoder(nested));
    ZArray* types = clipboard->types();
    const uint64_t count = types->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZString* type = ZConformsTo<ZString>(types->objectAtIndexUnretained(i));
        if (!type)
            return ZCheckResult(kZErrFail);
        Z_RETURN_IF_FAILED(nested->encodeString(type, 0));
        // A promised type travels with empty data.
        ZRef<ZData> data = clipboard->dataForType(type);
        const void* bytes = data ? data->bytes() : nullptr;
        const uint64_t length = data && bytes ? data->length() : 0;
        Z_RETURN_IF_FAILED(nested->encodeBytes(bytes, length, 1));
    }
    Z_RETURN_IF_FAILED(encoder.encodeNested(nested.get(), field));
    return kZOK;
}

ZResult decodeContents(MDataDecoder& decoder, int64_t field, ZRef<TLClipboard>& out) {
    out = TLClipboard::init();
    if (!out)
        return kZErrFail;
    ZRef<MDataDecoder> nested;
    TLP_RETURN_IF_FAILED(TLPMessageCoding::openNested(decoder, field, 0, nested));
    const uint64_t count = nested->occurrenceCount(0);
    // Every type needs its data field, empty or not.
    if (nested->occurrenceCount(1) < count)
        return kZErrNotFound;
    ZRef<ZMutableDictionary> contents = ZMutableDictionary::dictionary();
    ZRef<ZString> dataKey = ZString::constant(kTLClipboardDataKey);
    if (!contents)
        return kZErrFail;
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZString> type;
        TLP_RETURN_IF_FAILED(nested->decodeString(type, 0, static_cast<int64_t>(i)));
        ZRef<ZData> data;
        TLP_RETURN_IF_FAILED(nested->decodeData(data, 1, static_cast<int64_t>(i)));
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!entry)
            return kZErrFail;
        if (data->length() > 0)
            TLP_RETURN_IF_FAILED(entry->setObjectForKey(data.get(), dataKey.get()));
        TLP_RETURN_IF_FAILED(contents->setObjectForKey(entry.get(), type.get()));
    }
    return out->setContents(contents.get());
}

}  // namespace TLPClipboardRecords
