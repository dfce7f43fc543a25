// Feeds arbitrary bytes to a gateway request as the body of an HTTP 200
// reply. Nothing may crash, read outside the bytes or leak, whatever the
// reply holds (no list, another root, a status of any kind).
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    // A connection that was never started: a failure changes its state but
    // schedules nothing.
    ZRef<TLGSConnection> connection = TLGSConnection::create();
    ZRef<ZURL> url = ZURL::URLWithString(ZString::stringWithUTF8String("https://gs.example.com/api").get());
    if (connection->setURL(url.get(), nullptr, nullptr, nullptr, 1, nullptr).failed())
        return 0;
    ZRef<TLGSMessage> message =
        connection->messageWithName(ZString::stringWithUTF8String("report").get(), nullptr, /*longPoll=*/false);
    ZRef<ZHTTPResponse> response = ZHTTPResponse::responseWithStatusCode(200, nullptr, nullptr, nullptr);
    ZRef<ZData> body = ZData::dataWithBytes(data, size);
    message->handleReply(response.get(), body.get());
    message->cancel();
    return 0;
}
