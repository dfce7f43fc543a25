// Feeds arbitrary bytes to the readers of cloud connection messages: the
// first byte picks the reader, the rest is its input.
//   0: a binary property list read as a tunnel message, written back;
//   1: a binary property list read as a "peerinfo" message's fields, and its
//      arrays read as candidate lists;
//   2: the bytes checked as a peer's direct-stream hello (fixed key).
// Nothing may crash, read outside the bytes, hang or leak.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Cloud/TLHyperCandidates.h"
#include "Service/Cloud/TLHyperDirectHello.h"
#include "Service/Cloud/TLHyperMessage.h"
#include "Service/Cloud/TLHyperPeerInfo.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 2) {
        static const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(key, 128);
        (void)TLHyperDirectHello::check(cryptor.get(), data, size, ZString::stringWithUTF8String("t").get(),
                                        ZString::stringWithUTF8String("v").get());  // any result is fine
        return 0;
    }
    ZRef<ZObject> list = ZPropertyList::propertyListWithBytes(data, size);
    if (mode == 0) {
        if (ZRef<TLHyperMessage> message = TLHyperMessage::fromDictionary(list.get())) {
            (void)message->dictionary();
            (void)message->description();
        }
        return 0;
    }
    ZDictionary* fields = ZConformsTo<ZDictionary>(list.get());
    ZRef<TLHyperMessage> message =
        TLHyperMessage::requestWithName(ZString::stringWithUTF8String("peerinfo").get(), fields);
    ZRef<TLHyperPeerInfo> peer;
    ZRef<ZSocketEndpoint> external;
    TLHyperPeerInfo::readPeerInfo(message.get(), peer, external);
    if (peer) {
        (void)peer->description();
        (void)peer->isOlderThanOwnVersion();
        (void)peer->supportsUDPProtocol("zudp");
    }
    if (fields) {
        ZRef<ZArray> candidates = fields->arrayForKey(ZString::stringWithUTF8String("candidates").get());
        (void)TLHyperCandidates::endpoints(candidates.get(), "tcp");
        (void)TLHyperCandidates::endpoints(candidates.get(), "udp");
    }
    return 0;
}
