// Arbitrary bytes as what a viewer sends on a module's channel, cut into
// reads at places the first byte chooses. The module base must cut every
// whole message out at most once, hand over only bytes inside the input,
// refuse lengths no message can have, and drop a failed message after its
// one report.
#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZDebug.h"
#include "Engine/TLP/Server/TLPServerModule.h"

namespace {

void discard(void*, const char*, size_t) {}

class TouchingModule : public TLPServerModule {
public:
    bool acceptsChannel(int64_t, const uint8_t*, uint64_t) override { return true; }
    bool requiresAuthentication() override { return true; }
    void start(TLPChannelParams*) override {}
    void stop() override {}
    ZResult handleMessage(Lock&, const uint8_t* bytes, uint64_t length) override {
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < length; ++i)
            sum = sum + bytes[i];
        // A message whose first byte is odd fails, to drive the failure path.
        return length && (bytes[0] & 1) ? ZResult(kZErrFail) : ZResult(kZOK);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const size_t cut = 1 + data[0] % 32;
    ZRef<TouchingModule> module(new TouchingModule);
    for (size_t at = 1; at < size; at += cut)
        module->receiveData(1, data + at, at + cut <= size ? cut : size - at);
    return 0;
}
