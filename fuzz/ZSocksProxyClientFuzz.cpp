// Feeds arbitrary reply bytes, as a SOCKS proxy could send them, to the SOCKS
// client: SOCKS 5 without and with a login, and SOCKS 4. Nothing may crash,
// hang, leak or read past the bytes. An exchange that succeeds must have read
// exactly the replies' bytes, as computed here from the same bytes, so that
// whatever follows stays for the tunnel.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZSocksProxyClient.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The length of the replies a successful exchange reads, or 0 when the bytes
// cannot make one.
size_t expectedReplyLength(int mode, const uint8_t* data, size_t size) {
    if (mode == 2)
        return 8;  // one SOCKS 4 reply, granted
    size_t at = 2;  // the greeting reply
    if (size < at)
        return 0;
    if (data[1] == 0x02) {
        if (mode != 1)
            return 0;
        at += 2;  // the login reply
    }
    if (size < at + 4)
        return 0;
    switch (data[at + 3]) {
    case 0x01:
        return at + 4 + 4 + 2;
    case 0x04:
        return at + 4 + 16 + 2;
    case 0x03:
        return size < at + 5 ? 0 : at + 4 + 1 + data[at + 4] + 2;
    default:
        return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    if (size < 1)
        return 0;
    // The first byte chooses the exchange; the rest is the proxy's bytes.
    const int mode = data[0] % 3;
    data += 1;
    size -= 1;

    ZRef<ZDataInputStream> input = ZDataInputStream::streamWithBytes(data, size);
    ZRef<ZMutableData> written = ZMutableData::data();
    ZRef<ZDataOutputStream> output = ZDataOutputStream::streamWithData(written.get());
    ZRef<ZObject> object = ZSocksProxyClient::create();
    ZProxyClient* client = ZConformsTo<ZProxyClient>(object);
    check(client != nullptr);
    // A numeric SOCKS 4 target needs no resolver.
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(
        ZString::stringWithUTF8String(mode == 2 ? "127.0.0.1" : "target.example").get(), 443);
    ZRef<ZString> user = ZString::stringWithUTF8String("user");
    ZRef<ZString> password = ZString::stringWithUTF8String("secret");
    const ZResult result =
        client->connectThroughProxy(ZString::stringWithUTF8String(mode == 2 ? "socks4" : "socks5").get(), input.get(),
                                    output.get(), target.get(), mode == 1 ? user.get() : nullptr,
                                    mode == 1 ? password.get() : nullptr);
    check(input->byteCount() <= size);
    check(written->length() > 0);
    if (result.ok()) {
        const size_t expected = expectedReplyLength(mode, data, size);
        check(expected > 0 && input->byteCount() == expected);
    }
    return 0;
}
