#include "Service/Cloud/TLHyperP2PDatagram.h"

#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

constexpr const char* kTag = TLHyperP2PDatagram::kLogTag;
// AES works on 16-byte blocks whatever block size the frame is padded to.
constexpr size_t kCipherBlock = 16;

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

bool isUsableBlockSize(uint32_t blockSize) { return blockSize > 0 && blockSize % kCipherBlock == 0; }

}  // namespace

ZResult TLHyperP2PDatagram::make(const ZString* ownMachineUID, bool isAck, const ZString* token,
                                 ZAESCryptorECB* cryptor, uint32_t blockSize, ZRandomStream* random,
                                 ZRef<ZData>& out) {
    if (!ownMachineUID || (cryptor && (!random || !isUsableBlockSize(blockSize))))
        return kZErrInvalidArguments;
    ZRef<ZMutableDictionary> content = ZMutableDictionary::dictionary();
    if (!content || content->setObjectForKey(const_cast<ZString*>(ownMachineUID), text("machine_uid").get()).failed() ||
        (isAck && content->setBoolForKey(true, text("is_ack").get()).failed()) ||
        (token && content->setObjectForKey(const_cast<ZString*>(token), text("token").get()).failed()))
        return kZErrFail;
    ZRef<ZMutableData> list = ZPropertyList::binaryDataWithPropertyList(content.get());
    if (!list)
        return kZErrFail;
    if (!cryptor) {
        out = list;
        return kZOK;
    }
    return seal(list->bytes(), list->length(), cryptor, blockSize, random, out);
}

ZResult TLHyperP2PDatagram::seal(const void* list, size_t length, ZAESCryptorECB* cryptor, uint32_t blockSize,
                                 ZRandomStream* random, ZRef<ZData>& out) {
    if (!cryptor || !random || !isUsableBlockSize(blockSize) || (length > 0 && !list))
        return kZErrInvalidArguments;
    // Length, list and at least one pad byte, up to a whole block.
    const uint64_t listLength = length;
    if (listLength > UINT32_MAX - 2 * uint64_t(blockSize))
        return kZErrInvalidArguments;
    std::vector<uint8_t> frame;
    frame.reserve(static_cast<size_t>(4 + listLength + blockSize));
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(listLength >> (8 * i)));
    const uint8_t* bytes = static_cast<const uint8_t*>(list);
    frame.insert(frame.end(), bytes, bytes + listLength);
    do {
        uint8_t pad = 0;
        uint64_t got = 0;
        if (random->read(&pad, 1, got).failed() || got != 1)
            return kZErrFail;
        frame.push_back(pad);
    } while (frame.size() % blockSize != 0);
    ZRef<ZMutableData> sealed = ZMutableData::dataWithLength(frame.size());
    if (!sealed || cryptor->encrypt(frame.data(), static_cast<int64_t>(frame.size()), sealed->mutableBytes()).failed())
        return kZErrFail;
    out = sealed;
    return kZOK;
}

ZResult TLHyperP2PDatagram::read(const void* bytes, size_t length, ZAESCryptorECB* cryptor, uint32_t blockSize,
                                 ZRef<ZMutableDictionary>& out) {
    if (length > 0 && !bytes)
        return kZErrInvalidArguments;
    const uint8_t* list = static_cast<const uint8_t*>(bytes);
    uint64_t listLength = length;
    std::vector<uint8_t> plain;
    if (cryptor) {
        if (!isUsableBlockSize(blockSize) || length % blockSize != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "unaligned datagram, ignoring");
            return kZErrFail;
        }
        if (length < 4) {
            ZLog(kTag, nullptr, kZLogDebug, "short datagram of %llu bytes, ignoring", static_cast<unsigned long long>(length));
            return kZErrFail;
        }
        plain.resize(length);
        if (cryptor->decrypt(const_cast<void*>(bytes), static_cast<int64_t>(length), plain.data()).failed()) {
            ZLog(kTag, nullptr, kZLogDebug, "datagram does not decrypt, ignoring");
            return kZErrFail;
        }
        listLength = uint64_t(plain[0]) | uint64_t(plain[1]) << 8 | uint64_t(plain[2]) << 16 |
                     uint64_t(plain[3]) << 24;
        // Both sides are far below 2^63: no overflow.
        if (listLength + 4 > length) {
            ZLog(kTag, nullptr, kZLogDebug, "datagram length %llu past its end (%llu bytes), ignoring",
                 static_cast<unsigned long long>(listLength), static_cast<unsigned long long>(length));
            return kZErrFail;
        }
        list = plain.data() + 4;
    }
    ZRef<ZObject> parsed = ZPropertyList::propertyListWithBytes(list, listLength);
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(parsed.get());
    if (!dictionary) {
        ZLog(kTag, nullptr, kZLogDebug, parsed ? "datagram is no dictionary, ignoring" : "datagram is no property list, ignoring");
        return kZErrFail;
    }
    ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionaryWithDictionary(dictionary);
    if (!copy)
        return kZErrFail;
    out = copy;
    return kZOK;
}
