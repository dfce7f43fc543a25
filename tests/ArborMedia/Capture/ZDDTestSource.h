// A damage-driven source over a scripted duplication, for the tests of the
// processor, the manager and the source: display 7 (32 x 16), BGRA output
// at the captured size with rectangles and latency attached.
#pragma once

#include "ArborMedia/Capture/ZDDManager.h"
#include "ArborMedia/Capture/ZVideoInDD.h"
#include "ArborMedia/Capture/ZDDTestDuplication.h"
#include "ArborMedia/Media/ZMediaType.h"

inline ZRef<ZDDTestDuplication>& ZDDTestCurrentDuplication() {
    static ZRef<ZDDTestDuplication> s_current;
    return s_current;
}
inline ZRef<ZDesktopDuplication> ZDDTestFactory() {
    return ZRef<ZDesktopDuplication>(ZDDTestCurrentDuplication().get());
}

struct ZDDTestFixture {
    ZRef<ZDDTestDuplication> duplication = ZDDTestDuplication::make(32, 16);
    ZRef<ZDDManager> manager;

    ZDDTestFixture() {
        ZDDTestCurrentDuplication() = duplication;
        manager = ZDDManager::managerWithFactory(&ZDDTestFactory, &ZDDTestDisplays, &ZDDTestClock);
    }
    ~ZDDTestFixture() { ZDDTestCurrentDuplication() = nullptr; }

    ZRef<ZVideoInDD> source(int32_t subtype = kZMediaTypeRGBA, ZIntSize out = {}, uint32_t display = 7) {
        ZRef<ZVideoInDD> source = ZVideoInDD::sourceWithManager(manager);
        if (!source)
            return {};
        (void)source->setDisplayParams(display, ZIntRect{}, ZMakeIntRect(0, 0, out.width, out.height),
                                       kZVideoInAttachRects | kZVideoInAttachLatency);  // always kZOK
        if (source->setOutputType(ZMediaType::videoTypeWithSubtype(subtype).get()).failed())
            return {};
        return source;
    }

    static ZDDTestDuplication::Step damage(std::vector<ZIntRect> rects) { return {false, std::move(rects), 0}; }
    static ZDDTestDuplication::Step timeout() { return {true, {}, 0}; }
    static ZDDTestDuplication::Step failure(int32_t code) { return {false, {}, code}; }
};
