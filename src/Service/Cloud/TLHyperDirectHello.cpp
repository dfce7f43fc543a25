#include "Service/Cloud/TLHyperDirectHello.h"

#include <cstring>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

constexpr const char kTag[] = "TLHyperConn";
constexpr size_t kBlockSize = 16;

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

bool sameOrBothMissing(const ZString* a, const ZString* b) {
    if (!a || !b)
        return !a && !b;
    return a->isEqual(b);
}

}  // namespace

ZResult TLHyperDirectHello::make(ZAESCryptorECB* cryptor, const ZString* ownMachineUID, const ZString* token,
                                 ZRef<ZData>& out) {
    if (!cryptor)
        return kZErrInvalidArguments;
    ZRef<ZDictionary> hello = ZDictionary::dictionaryWithNullTerminatedPairs(
        {const_cast<ZString*>(ownMachineUID), text("machine_uid").get(), const_cast<ZString*>(token),
         text("token").get()});
    if (!ownMachineUID || !token || !hello || hello->count() != 2) {
        ZLog(kTag, nullptr, kZLogInfo, "direct hello refused: machine id or token missing");
        return kZErrInvalidArguments;
    }
    ZRef<ZMutableData> list = ZPropertyList::binaryDataWithPropertyList(hello.get());
    if (!list)
        return kZErrFail;
    // The list, its length and at least one random byte fill the frame.
    if (list->length() > kMaxListLength) {
        ZLog(kTag, nullptr, kZLogInfo, "direct hello refused: identifiers of %llu bytes do not fit",
             static_cast<unsigned long long>(list->length()));
        return kZErrInvalidArguments;
    }
    uint8_t plain[kLength];
    const uint32_t listLength = static_cast<uint32_t>(list->length());
    for (int i = 0; i < 4; ++i)
        plain[i] = static_cast<uint8_t>(listLength >> (8 * i));
    std::memcpy(plain + 4, list->bytes(), listLength);
    ZRef<ZRandomStream> random = ZRandomStream::create();
    uint64_t filled = 0;
    const uint64_t rest = kLength - 4 - listLength;
    if (!random || random->read(plain + 4 + listLength, rest, filled).failed() || filled != rest)
        return kZErrFail;
    uint8_t sealed[kLength];
    if (cryptor->encrypt(plain, kLength, sealed).failed())
        return kZErrFail;
    ZRef<ZData> data = ZData::dataWithBytes(sealed, kLength);
    if (!data)
        return kZErrFail;
    out = data;
    return kZOK;
}

ZResult TLHyperDirectHello::check(ZAESCryptorECB* cryptor, const void* bytes, size_t length, const ZString* token,
                                  const ZString* peerMachineUID) {
    // Whole cipher blocks only, and no more than the frame.
    if (!cryptor || length % kBlockSize != 0 || length > kLength || (length > 0 && !bytes)) {
        ZLog(kTag, nullptr, kZLogDebug, "Unaligned reply");
        return kZErrFail;
    }
    if (length < 4)
        return kZErrInsufficientData;
    uint8_t plain[kLength];
    if (cryptor->decrypt(const_cast<void*>(bytes), static_cast<int64_t>(length), plain).failed())
        return kZErrFail;
    const uint64_t listLength = uint64_t(plain[0]) | uint64_t(plain[1]) << 8 | uint64_t(plain[2]) << 16 |
                                uint64_t(plain[3]) << 24;
    // The list must lie inside what was decrypted (no overflow: both sides
    // are far below 2^63).
    if (listLength + 4 > length) {
        ZLog(kTag, nullptr, kZLogDebug, "Bad token or machine uid");
        return kZErrFail;
    }
    ZRef<ZObject> list = ZPropertyList::propertyListWithBytes(plain + 4, listLength);
    ZDictionary* hello = ZConformsTo<ZDictionary>(list.get());
    if (!hello || !sameOrBothMissing(hello->stringForKey(text("token").get()).get(), token) ||
        !sameOrBothMissing(hello->stringForKey(text("machine_uid").get()).get(), peerMachineUID)) {
        ZLog(kTag, nullptr, kZLogDebug, "Bad token or machine uid");
        return kZErrFail;
    }
    return kZOK;
}
