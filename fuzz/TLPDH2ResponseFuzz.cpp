// Arbitrary bytes as the body of a second-generation DH response, answered
// by an authenticator whose private value is fixed. Reading the record and
// unpacking the credential block must stay inside the bytes, reserve nothing
// ahead of them, and either fail with no key kept or yield fields that lie
// inside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZRandom.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServerAuthDH2.h"

namespace {

void discard(void*, const char*, size_t) {}

bool fixedSource(void* buffer, uint32_t length) {
    std::memset(buffer, 0x5A, length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0),
                         ZSetSecureRandomSourceForTesting(&fixedSource), true);
    (void)quiet;
    ZByteBuffer in(data, size);
    TLPDHResponse2Record record;
    if (record.decode(in).failed())
        return 0;
    ZRef<TLPServerAuthDH2> auth = TLPServerAuthDH2::create();
    TLPDHChallengeRecord challenge;
    if (auth->makeChallenge(challenge).failed())
        __builtin_trap();
    ZRef<ZData> user, secret;
    const ZResult result = auth->readResponse(record.response.data(), record.response.size(), user, secret);
    const uint64_t block = TLPServerAuthDH2::credentialLength(record.response.size());
    if (result.failed() && (user || secret || auth->sessionKey()))
        __builtin_trap();
    if (result.ok() && ((user ? user->length() : 0) + (secret ? secret->length() : 0) > block || !auth->sessionKey()))
        __builtin_trap();
    return 0;
}
