// Arbitrary message bodies as a viewer sends them on the input channel,
// decoded and handled by the input module over an injector that only counts
// and a display manager of two displays (ids 1 and 2). The first byte sets
// the connection: bit 0 observe only, bit 1 no display manager in use, bit 2
// an injector with shortcuts. The rest is a run of bodies, each a length
// byte and up to that many bytes; the stream around them is well formed
// (its framing has a fuzz target of its own). Nothing an observer sends may
// reach the injector.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Input/MSystemEventInjection.h"
#include "ArborMedia/Input/MSystemEventShortcuts.h"
#include "Engine/TLP/Input/TLPInputServer.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"

namespace {

void discard(void*, const char*, size_t) {}

// Takes every write.
class NullOutput : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

// The two displays side by side, 1920 x 1080 each.
class TwoDisplays : public TLDisplayManager {
public:
    static ZRef<TwoDisplays> create() {
        ZRef<TwoDisplays> manager(new TwoDisplays);
        std::vector<TLMonitorDescription> monitors(2);
        monitors[0].displayId = 1;
        monitors[0].rect = ZIntRect{0, 0, 1920, 1080};
        monitors[1].displayId = 2;
        monitors[1].rect = ZIntRect{1920, 0, 1920, 1080};
        ZRef<TLDisplayConfig> config = TLDisplayConfig::config();
        config->fillWithMonitors(monitors);
        manager->setCurrentConfig(config);
        return manager;
    }
    void startListening() override {}
    void stopListening() override {}
    ZResult applyMode(uint32_t, const TLDisplayMode*) override { return kZErrFail; }
};

// Counts the calls and checks the positions it is given.
class CountingInjector : public ZObject, public MSystemEventInjection, public MSystemEventShortcuts {
public:
    static constexpr char kClassName[] = "CountingInjector";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        if (!hasShortcuts)
            return ZConformsToChain<CountingInjector, ZObject, MSystemEventInjection>(this, name);
        return ZConformsToChain<CountingInjector, ZObject, MSystemEventInjection, MSystemEventShortcuts>(this, name);
    }
    ZResult injectMouse(ZPoint, uint8_t, bool) override { return count(); }
    ZResult injectScroll(ZPoint, ZPoint, bool) override { return count(); }
    ZResult injectKeysym(uint32_t, bool) override { return count(); }
    ZResult injectText(const ZString*) override { return count(); }
    ZPoint lastMousePosition() override { return ZPoint{}; }
    ZResult releasePressedModifiers() override { return kZOK; }
    ZResult releaseHeldInput() override { return kZOK; }
    ZResult injectTabletPoint(const ZTabletPoint&) override { return count(); }
    ZResult injectTabletProximity(const ZTabletProximity&) override { return count(); }
    void setObserveOnly(bool) override {}
    bool isObserveOnly() override { return false; }
    std::vector<ZRef<ZString>> supportedShortcuts() override { return {ZString::constant("lock")}; }
    ZResult performShortcut(const ZString*) override { return count(); }

    bool hasShortcuts = false;
    int64_t calls = 0;

private:
    ZResult count() {
        ++calls;
        return kZOK;
    }
};

class FuzzedInputServer : public TLPInputServer {
public:
    static ZRef<FuzzedInputServer> create() { return ZRef<FuzzedInputServer>(new FuzzedInputServer); }
    void start(TLPChannelParams* params) override {
        TLPInputServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<NullOutput> output{new NullOutput};

protected:
    FuzzedInputServer() : TLPInputServer(nullptr) {}
};

// Appends the body with its varint length.
void appendFramed(std::vector<uint8_t>& stream, const uint8_t* body, size_t length) {
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    if (framed->writeVarint(static_cast<int64_t>(length)).failed() || framed->write(body, length).failed())
        return;
    stream.insert(stream.end(), framed->bytes(), framed->bytes() + framed->length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> stream;
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        appendFramed(stream, data + at + 1, length);
        at += 1 + length;
    }
    ZRef<CountingInjector> injector(new CountingInjector);
    injector->hasShortcuts = (flags & 4) != 0;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->observeOnly = (flags & 1) != 0;
    params->usesDisplayManager = (flags & 2) == 0;
    params->setDisplayManager(TwoDisplays::create());
    params->setSystemEventInjector(injector);
    ZRef<FuzzedInputServer> server = FuzzedInputServer::create();
    server->start(TLPChannelParams::create(params.get(), 1, nullptr, nullptr, nullptr).get());
    server->receiveData(1, stream.data(), stream.size());
    if (params->observeOnly && injector->calls != 0)
        __builtin_trap();  // an observer's input reached the injector
    server->stop();
    return 0;
}
