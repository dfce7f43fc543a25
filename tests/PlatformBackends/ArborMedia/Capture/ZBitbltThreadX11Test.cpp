#include "PlatformBackends/ArborMedia/Capture/ZBitbltThreadX11.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/ZCaptureThreadManager.h"
#include "ArborMedia/Capture/ZVideoInBBDF.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZRectComputer.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Support/ZX11TestPattern.h"

namespace {

// A connection of the test's own, to paint on the root window.
class Painter {
public:
    explicit Painter(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Painter() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }

    bool paintPattern() { return ZX11PaintPattern(m_display); }

    void fill(int x, int y, int width, int height, unsigned long pixel) {
        const int screen = DefaultScreen(m_display);
        GC gc = DefaultGC(m_display, screen);
        XSetForeground(m_display, gc, pixel);
        XFillRectangle(m_display, DefaultRootWindow(m_display), gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// What the failure listeners were told, one "code text" line each.
class FailureLog : public ZObject {
public:
    static ZRef<FailureLog> make() { return ZRef<FailureLog>(new FailureLog()); }
    void failed(ZVideoIn*, int32_t code, ZString* text) {
        lines.push_back(std::to_string(code) + " " + (text ? text->UTF8String() : ""));
    }
    std::vector<std::string> lines;
};

// The polled source is the second registered one: the damage-driven source
// comes first.
ZRef<ZVideoInBBDF> registeredSource() {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZVideoIn::kClassName, 1);
    return ZRef<ZVideoInBBDF>(ZConformsTo<ZVideoInBBDF>(object));
}

uint32_t mainDisplayId() {
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    return manager ? manager->currentConfig()->mainDisplay() : 0;
}

ZRef<ZMediaSample> readSample(ZVideoIn* source) {
    ZRef<ZMediaSample> sample;
    uint8_t flag = 0;
    EXPECT_EQ(source->readSample(sample, flag), kZOK);
    return sample;
}

ZRef<ZRegion> regionOf(const ZMediaSample* sample) {
    ZRef<ZRegion> region = ZRegion::region();
    ZRef<ZObject> attachment = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    if (ZSampleInfoRects* rects = ZConformsTo<ZSampleInfoRects>(attachment)) {
        for (const ZIntRect& rect : rects->rects())
            EXPECT_EQ(region->unionRect(rect), kZOK);
    }
    return region;
}

// "same", or where the frame (BGRX, top-down) differs from `xwd -root` of
// the display.
std::string compareWithXwd(const std::string& display, const ZMediaSampleBuffer& frame, int width, int height) {
    ZTemporaryDirectory directory;
    const std::string raw = directory.path() + "/frame.bgrx", reference = directory.path() + "/xwd.png";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.bytes()), static_cast<std::streamsize>(frame.length()));
    if (!ZRunPeerCommand("DISPLAY=" + display + " /usr/bin/xwd -root -silent | /usr/bin/convert xwd:- " + reference)
             .ok)
        return "xwd failed";
    const std::string script = directory.path() + "/check.py";
    std::ofstream(script) << R"(
import sys
import numpy as np
from PIL import Image
raw, reference, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
ours = np.frombuffer(open(raw, 'rb').read(), np.uint8).reshape(height, width, 4)[:, :, 2::-1]
theirs = np.asarray(Image.open(reference).convert('RGB'))
if theirs.shape != ours.shape:
    print('shape', theirs.shape); sys.exit(0)
bad = np.argwhere(np.any(ours != theirs, axis=2))
print('same' if len(bad) == 0 else 'differs at %s' % (bad[0],))
)";
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + script + " " + raw + " " + reference + " " +
                                         std::to_string(width) + " " + std::to_string(height));
    return output.ok ? output.text.substr(0, output.text.find('\n')) : "python failed";
}

}  // namespace

TEST(ZBitbltThreadX11Test, SourceCapturesTheScreenAndItsChanges) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    ASSERT_TRUE(painter.paintPattern());

    // No mirror driver here: screen copies are current.
    ZRef<ZVideoInBBDF> source = registeredSource();
    ASSERT_TRUE(source);
    EXPECT_STREQ(source->methodName()->UTF8String(), "BBDF-Bitblt");
    ZRef<FailureLog> log = FailureLog::make();
    source->failureListeners().add(ZSelector::createWithMethod(log.get(), &FailureLog::failed));
    ASSERT_EQ(source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA).get()), kZOK);
    const uint32_t display = mainDisplayId();
    ASSERT_NE(display, 0u);
    ASSERT_EQ(source->setDisplayParams(display, {}, {0, 0, 1920, 1080}, 5), kZOK);
    EXPECT_EQ(source->sourceRect(), ZMakeIntRect(0, 0, 1920, 1080));

    EXPECT_FALSE(readSample(source.get()));
    ZRef<ZMediaSample> sample = readSample(source.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(regionOf(sample.get())->area(), 1920 * 1080);
    ASSERT_EQ(sample->buffer()->length(), 1920u * 1080 * 4);
    EXPECT_EQ(compareWithXwd(server.name(), *sample->buffer(), 1920, 1080), "same");

    // A painted rectangle shows as the 8 x 8 blocks it touches; an unchanged
    // screen shows nothing.
    painter.fill(100, 50, 30, 20, 0xff00ff);
    sample = readSample(source.get());
    ASSERT_TRUE(sample);
    ZRef<ZRegion> changed = regionOf(sample.get());
    ASSERT_EQ(changed->rectCount(), 1u);
    EXPECT_EQ(changed->rectAtIndex(0), ZMakeIntRect(96, 48, 40, 24));
    sample = readSample(source.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(regionOf(sample.get())->rectCount(), 0u);

    // At 1280 x 720 the blocks are those of the output frame.
    ASSERT_EQ(source->setDisplayParams(display, {}, {0, 0, 1280, 720}, 5), kZOK);
    sample = readSample(source.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->type()->intForKey(kZMediaTypeWidth), 1280);
    EXPECT_EQ(sample->buffer()->length(), 1280u * 720 * 4);
    EXPECT_EQ(regionOf(sample.get())->area(), 1280 * 720);
    painter.fill(400, 300, 30, 21, 0x00ff00);
    sample = readSample(source.get());
    ASSERT_TRUE(sample);
    changed = regionOf(sample.get());
    ASSERT_GE(changed->rectCount(), 1u);
    ZIntRect bounds = changed->rectAtIndex(0);
    for (uint64_t i = 0; i < changed->rectCount(); ++i) {
        const ZIntRect rect = changed->rectAtIndex(i);
        EXPECT_EQ(rect.x % 8, 0);
        EXPECT_EQ(rect.y % 8, 0);
        EXPECT_EQ(rect.width % 8, 0);
        EXPECT_EQ(rect.height % 8, 0);
        bounds = ZIntRectUnion(bounds, rect);
    }
    // The fill at 2/3 covers x 266.7..286.7 and y 200..214; the blocks round
    // that out.
    EXPECT_EQ(bounds, ZMakeIntRect(264, 200, 24, 16));
    EXPECT_TRUE(log->lines.empty());
}

TEST(ZBitbltThreadX11Test, AnUnknownDisplayIsReportedWithoutAFrame) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ZRef<ZVideoInBBDF> source = registeredSource();
    ASSERT_TRUE(source);
    ZRef<FailureLog> log = FailureLog::make();
    source->failureListeners().add(ZSelector::createWithMethod(log.get(), &FailureLog::failed));
    ASSERT_EQ(source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeNV12).get()), kZOK);
    ASSERT_EQ(source->setDisplayParams(0x7777, {}, {0, 0, 1280, 720}, 5), kZOK);
    EXPECT_EQ(source->sourceRect(), ZIntRect{});
    EXPECT_FALSE(readSample(source.get()));
    EXPECT_EQ(log->lines, std::vector<std::string>{"-1 ZVideoInBBDF (in take frame) failed with code -1."});

    // The known display gives NV12 frames from then on.
    ASSERT_EQ(source->setDisplayParams(mainDisplayId(), {}, {0, 0, 1280, 720}, 5), kZOK);
    ASSERT_EQ(ZCaptureThreadManager::sharedManager()->bitbltThread()->update(), kZOK);
    ZRef<ZMediaSample> sample;
    for (int i = 0; i < 2 && !sample; ++i)
        sample = readSample(source.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->buffer()->length(), 1280u * 720 * 3 / 2);
}

TEST(ZBitbltThreadX11Test, WithoutSharedMemoryFramesComeThroughTheConnection) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "640x480x24", {"-extension", "MIT-SHM"});
    server.exportDisplay();
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    ASSERT_TRUE(painter.paintPattern());
    ZDebugCapture debug;
    ZRef<ZBitbltThread> thread = ZBitbltThread::create();
    ASSERT_TRUE(ZConformsTo<ZBitbltThreadX11>(thread));
    ASSERT_EQ(thread->update(), kZOK);
    EXPECT_EQ(thread->screenRect(), ZMakeIntRect(0, 0, 640, 480));
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    for (int round = 0; round < 3; ++round) {
        ZRef<ZMediaSampleBuffer> frame = thread->captureFrame(computer.get(), pool.get(), {10, 20, 64, 32}, {64, 32});
        ASSERT_TRUE(frame);
        const auto* pixels = reinterpret_cast<const uint32_t*>(frame->bytes());
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(pixels[y * 64 + x] & 0xffffff, ZX11PatternAt(x + 10, y + 20)) << x << "," << y;
    }
    EXPECT_EQ(debug.count("frames are read with XGetImage"), 1u);

    // A rectangle reaching off the screen is refused by the server: no frame,
    // a failed status, and the process goes on.
    EXPECT_FALSE(thread->captureFrame(computer.get(), pool.get(), {600, 460, 64, 32}, {64, 32}));
    EXPECT_EQ(thread->status(), kZErrFail);
    ASSERT_EQ(thread->update(), kZOK);
    EXPECT_TRUE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 640, 480}, {320, 240}));
}

TEST(ZBitbltThreadX11Test, AScreenRequestOffTheScreenFailsWithSharedMemoryToo) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "640x480x24");
    server.exportDisplay();
    ZRef<ZBitbltThread> thread = ZBitbltThread::create();
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->update(), kZOK);
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    EXPECT_TRUE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32}));
    EXPECT_FALSE(thread->captureFrame(computer.get(), pool.get(), {600, 460, 64, 32}, {64, 32}));
    EXPECT_EQ(thread->status(), kZErrFail);
    ASSERT_EQ(thread->update(), kZOK);
    EXPECT_TRUE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32}));
}

// The X server goes away under the thread (restarted, or the session's
// display changed): frames fail and the process goes on, and the next update
// opens the display named then and frames come from the new server. (The
// screen's size comes from the display manager, made with the thread: the
// two servers share it.)
TEST(ZBitbltThreadX11Test, AfterItsServerWentAwayUpdateOpensTheDisplayAgain) {
    ZRef<ZBitbltThread> thread;
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    {
        ZXvfbServer first;
        Z_START_XVFB_OR_SKIP(first, "640x480x24");
        first.exportDisplay();
        thread = ZBitbltThread::create();
        ASSERT_TRUE(thread);
        ASSERT_EQ(thread->update(), kZOK);
        EXPECT_EQ(thread->screenRect(), ZMakeIntRect(0, 0, 640, 480));
        ASSERT_TRUE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32}));
        first.stop();
        EXPECT_FALSE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32}));
        EXPECT_EQ(thread->status(), kZErrFail);
    }

    ZXvfbServer second;
    Z_START_XVFB_OR_SKIP(second, "640x480x24");
    second.exportDisplay();
    Painter painter(second.name());
    ASSERT_TRUE(painter.isOpen());
    ASSERT_TRUE(painter.paintPattern());
    ZDebugCapture debug;
    ASSERT_EQ(thread->update(), kZOK);
    EXPECT_EQ(debug.count("the connection to the X server was lost, opening a new one."), 1u) << debug.text();
    ZRef<ZMediaSampleBuffer> frame = thread->captureFrame(computer.get(), pool.get(), {100, 200, 64, 32}, {64, 32});
    ASSERT_TRUE(frame);
    const auto* pixels = reinterpret_cast<const uint32_t*>(frame->bytes());
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(pixels[y * 64 + x] & 0xffffff, ZX11PatternAt(x + 100, y + 200)) << x << "," << y;
}
