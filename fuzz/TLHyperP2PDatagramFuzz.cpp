// Feeds arbitrary bytes to the peer-to-peer datagram reader of a cloud
// connection: the first byte picks the mode, the rest is the datagram.
//   0: read without a key; 1: read with a fixed key;
//   2: the bytes sealed with the key and read back (must give them again
//      when they are a dictionary's list);
//   3, 4: the datagram handed to a datagram exchange (without, with the
//      key) as if it came from the peer, through the acceptance rules.
// Nothing may crash, read outside the bytes, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Cloud/TLHyperP2P.h"
#include "Service/Cloud/TLHyperP2PDatagram.h"

namespace {
void discard(void*, const char*, size_t) {}
const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 5;
    ++data;
    --size;
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(kKey, 128);
    if (!cryptor)
        abort();
    if (mode <= 1) {
        ZRef<ZMutableDictionary> content;
        (void)TLHyperP2PDatagram::read(data, size, mode == 1 ? cryptor.get() : nullptr, 16, content);  // any result
        return 0;
    }
    if (mode == 2) {
        ZRef<ZRandomStream> random = ZRandomStream::create();
        ZRef<ZData> sealed;
        if (TLHyperP2PDatagram::seal(data, size, cryptor.get(), 16, random.get(), sealed).failed())
            return 0;
        if (sealed->length() % 16 != 0 || sealed->length() <= size + 4 || sealed->length() > size + 20)
            abort();
        ZRef<ZMutableDictionary> content;
        const bool isDictionary = ZConformsTo<ZDictionary>(ZPropertyList::propertyListWithBytes(data, size).get());
        const bool isRead = TLHyperP2PDatagram::read(sealed->bytes(), sealed->length(), cryptor.get(), 16, content).ok();
        if (isRead != isDictionary)
            abort();
        return 0;
    }
    // No socket: the exchange reads nothing itself, and the datagram is
    // handed to its reader directly.
    static ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<TLHyperP2P> p2p = TLHyperP2P::create(loop.get(), ZString::stringWithUTF8String("t").get(), nullptr,
                                              ZString::stringWithUTF8String("s").get(),
                                              ZString::stringWithUTF8String("v").get(),
                                              mode == 4 ? cryptor.get() : nullptr, 16);
    ZRef<ZData> datagram = ZData::dataWithBytes(data, size);
    ZRef<ZSocketEndpoint> sender = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 9);
    if (!p2p || !sender)
        abort();
    p2p->didReadDatagram(nullptr, sender.get(), datagram.get(), kZOK);
    p2p->didReadDatagram(nullptr, nullptr, datagram.get(), kZOK);
    p2p->stop();
    return 0;
}
