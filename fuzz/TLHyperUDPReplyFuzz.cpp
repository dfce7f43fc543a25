// Feeds arbitrary bytes to the UDP probe's reader of target replies: the
// first byte tells where the input splits into two replies; each is read,
// and two usable ones are classified as an earlier and a later reply, their
// candidates written out as text. Nothing may crash, read outside the
// bytes, hang or leak.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "Service/Cloud/TLHyperUDP.h"
#include "Service/Cloud/TLHyperUDPProbe.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 1)
        return 0;
    // The split point scales the first byte onto the rest of the input.
    const size_t rest = size - 1;
    const size_t split = rest * data[0] / 255;
    const uint8_t* first = data + 1;
    TLHyperUDPProbe::Reply earlier;
    TLHyperUDPProbe::Reply later;
    const TLHyperUDPProbe::Status firstStatus = TLHyperUDPProbe::readReply(first, split, earlier);
    const TLHyperUDPProbe::Status secondStatus = TLHyperUDPProbe::readReply(first + split, rest - split, later);
    (void)TLHyperUDPProbe::statusName(firstStatus);
    (void)TLHyperUDPProbe::reportedEndpoint(later);
    if (firstStatus == TLHyperUDPProbe::Status::kOK && secondStatus == TLHyperUDPProbe::Status::kOK) {
        const TLHyperUDP::Classification result = TLHyperUDP::classifyNAT(earlier, later);
        ZRef<ZArray> strings = TLHyperUDP::candidateStrings(result.candidates);
        (void)strings;
    }
    return 0;
}
