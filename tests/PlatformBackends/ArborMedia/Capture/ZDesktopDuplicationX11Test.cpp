#include "PlatformBackends/ArborMedia/Capture/ZDesktopDuplicationX11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/ZDDManager.h"
#include "ArborMedia/Capture/ZDDProcessor.h"
#include "ArborMedia/Capture/ZVideoInDD.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZXvfbServer.h"
// Xlib after the project's headers: its macros would break them.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace {

// A second client that draws filled rectangles on the root window.
class Painter {
public:
    explicit Painter(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {}
    ~Painter() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    // Gives the root window another cursor; returns the server's image of
    // it as bytes B, G, R, A (its pixels are opaque or fully transparent).
    std::vector<uint8_t> defineCursor(unsigned int shape) {
        Cursor cursor = XCreateFontCursor(m_display, shape);
        XDefineCursor(m_display, DefaultRootWindow(m_display), cursor);
        XFreeCursor(m_display, cursor);
        XSync(m_display, False);
        std::vector<uint8_t> bytes;
        XFixesCursorImage* image = XFixesGetCursorImage(m_display);
        for (int i = 0; image && i < image->width * image->height; ++i)
            for (int shift : {0, 8, 16, 24})
                bytes.push_back(uint8_t(image->pixels[i] >> shift));
        if (image)
            XFree(image);
        return bytes;
    }
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        GC gc = DefaultGC(m_display, DefaultScreen(m_display));
        XSetForeground(m_display, gc, rgb);
        XFillRectangle(m_display, DefaultRootWindow(m_display), gc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

ZRef<ZRegion> regionOf(const std::vector<ZIntRect>& rects) {
    ZRef<ZRegion> region = ZRegion::region();
    for (const ZIntRect& rect : rects)
        EXPECT_TRUE(region->unionRect(rect).ok());
    return region;
}

uint32_t pixelAt(const ZDDFrame& frame, int x, int y) {
    const uint8_t* p = frame.pixels + y * frame.bytesPerRow + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

// Waits up to the deadline for a wait that does not time out.
ZResult acquireNews(ZDesktopDuplication* duplication, ZDDFrame& frame) {
    bool isTimedOut = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const ZResult result = duplication->acquireFrame(500, frame, isTimedOut);
        if (result.failed() || !isTimedOut)
            return result;
    }
    return kZErrEmpty;
}

// Takes what the server reported so far, until a wait stays quiet.
void drain(ZDesktopDuplication* duplication) {
    ZDDFrame frame;
    bool isTimedOut = false;
    for (int i = 0; i < 50 && !isTimedOut; ++i)
        if (duplication->acquireFrame(300, frame, isTimedOut).failed())
            return;
}

// Switches the server's one output to a smaller mode with the xrandr tool.
bool switchMode(const std::string& name) {
    const std::string command = "xrandr --newmode " + name + " 1 32 33 34 35 24 25 26 27 && xrandr --addmode screen " +
                                name + " && xrandr --output screen --mode " + name;
    return ZRunPeerCommand(command + " 2>&1").ok;
}

// The root window's rectangle now on the display DISPLAY names.
ZIntRect rootRect(uint32_t) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return ZIntRect{};
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
    XCloseDisplay(display);
    return ZMakeIntRect(0, 0, attributes.width, attributes.height);
}

// Counts sample-ready notices and records failures, for waits with a
// deadline.
struct SourceProbe : public ZObject {
    std::mutex lock;
    std::condition_variable changed;
    int notices = 0;
    int32_t failureCode = 0;
    void sampleReady(MObject*) {
        std::lock_guard<std::mutex> guard(lock);
        ++notices;
        changed.notify_all();
    }
    void didFail(MObject*, int32_t code, ZRef<ZString>) {
        std::lock_guard<std::mutex> guard(lock);
        failureCode = code;
    }
    // Reads the source after each notice until a sample (or a failure)
    // comes; kZErrEmpty when neither came within 10 s.
    ZResult readNext(ZVideoInDD* source, ZRef<ZMediaSample>& sample) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            uint8_t flag = 0;
            const ZResult result = source->readSample(sample, flag);
            if (result.failed() || sample)
                return result;
            std::unique_lock<std::mutex> guard(lock);
            const int seen = notices;
            if (!changed.wait_until(guard, deadline, [&] { return notices != seen; }))
                return kZErrEmpty;
        }
    }
};

ZRef<ZVideoInDD> playingSource(ZDDManager* manager, SourceProbe* probe) {
    ZRef<ZVideoInDD> source = ZVideoInDD::sourceWithManager(ZRef<ZDDManager>(manager));
    if (!source)
        return {};
    source->sampleReadyListeners().add(ZSelector::createWithMethod(probe, &SourceProbe::sampleReady));
    source->failureListeners().add(ZSelector::createWithMethod(probe, &SourceProbe::didFail));
    if (source->setDisplayParams(1, ZIntRect{}, ZIntRect{}, 0).failed() ||
        source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA).get()).failed() ||
        source->setPlayState(1).failed())
        return {};
    return source;
}

}  // namespace

// A 64 x 48 Xvfb, DISPLAY pointing at it, and the duplication of its
// whole screen.
class ZDesktopDuplicationX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_XVFB_OR_SKIP(server, "64x48x24");
        server.exportDisplay();
        object = ZDesktopDuplicationX11::create();
        duplication = ZConformsTo<ZDesktopDuplication>(object);
        ASSERT_TRUE(duplication && duplication->isAvailable());
        ASSERT_TRUE(duplication->initDuplication(ZMakeIntRect(0, 0, 64, 48)).ok());
    }

    ZXvfbServer server;
    ZRef<ZObject> object;
    ZDesktopDuplication* duplication = nullptr;
};

// Damage from another client arrives as its rectangles (united when two
// draws come before one wait) with the drawn pixels; a quiet wait times
// out; the pointer's colour shape is read once until it changes. A
// rectangle past the screen is refused.
TEST_F(ZDesktopDuplicationX11Test, DamageRectsPixelsAndPointer) {
    ZRef<ZObject> refused = ZDesktopDuplicationX11::create();
    EXPECT_EQ(ZConformsTo<ZDesktopDuplication>(refused)->initDuplication(ZMakeIntRect(0, 0, 65, 48)), kZErrFail);
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());

    ZDDFrame frame;
    bool isTimedOut = false;
    // Whatever the server reported before the first draw is taken first.
    ASSERT_TRUE(duplication->acquireFrame(200, frame, isTimedOut).ok());
    ASSERT_TRUE(duplication->releaseFrame().ok());

    painter.fill(10, 5, 4, 3, 0xFF0000);
    ASSERT_TRUE(duplication->acquireFrame(5000, frame, isTimedOut).ok());
    ASSERT_FALSE(isTimedOut);
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(ZRegion::regionWithRect(ZMakeIntRect(10, 5, 4, 3)).get()));
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(pixelAt(frame, 11, 6), 0xFF0000u);
    ASSERT_TRUE(duplication->releaseFrame().ok());

    painter.fill(0, 0, 2, 2, 0x00FF00);
    painter.fill(40, 30, 5, 5, 0x0000FF);
    ASSERT_TRUE(duplication->acquireFrame(5000, frame, isTimedOut).ok());
    ASSERT_FALSE(isTimedOut);
    ZRef<ZRegion> expected = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 2, 2));
    ASSERT_TRUE(expected->unionRect(ZMakeIntRect(40, 30, 5, 5)).ok());
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(expected.get()));
    EXPECT_EQ(pixelAt(frame, 42, 32), 0x0000FFu);

    ASSERT_TRUE(duplication->acquireFrame(100, frame, isTimedOut).ok());
    EXPECT_TRUE(isTimedOut);

    ZDDPointerInfo pointer;
    bool isShapeUpdated = false, isPositionUpdated = false;
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());
    EXPECT_TRUE(isShapeUpdated);
    EXPECT_EQ(pointer.type, kZDDPointerShapeColor);
    EXPECT_GT(pointer.width, 0);
    EXPECT_EQ(pointer.shape.size(), size_t(pointer.width) * size_t(pointer.height) * 4);
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());
    EXPECT_FALSE(isShapeUpdated);
    EXPECT_FALSE(isPositionUpdated);

    ASSERT_TRUE(duplication->grabFrame(frame).ok());
    EXPECT_EQ(pixelAt(frame, 11, 6), 0xFF0000u);
    duplication->stopDuplication();
    EXPECT_EQ(duplication->acquireFrame(100, frame, isTimedOut), kZErrFail);
}

// A poll with nothing drawn since the last read hands the kept image marked
// unchanged. After a drawing a poll shows it (reading the display again,
// not marked unchanged), and the drawing's damage still ends the next wait.
TEST_F(ZDesktopDuplicationX11Test, APollOfAQuietScreenHandsTheKeptImage) {
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    ZDDFrame frame;
    ASSERT_TRUE(duplication->grabFrame(frame).ok());
    EXPECT_FALSE(frame.isUnchanged);
    drain(duplication);
    ASSERT_TRUE(duplication->grabFrame(frame).ok());
    EXPECT_TRUE(frame.isUnchanged);
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);

    painter.fill(20, 10, 4, 4, 0x00FF00);
    // The damage event may still be on its way when a poll looks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_TRUE(duplication->grabFrame(frame).ok());
    } while (pixelAt(frame, 21, 11) != 0x00FF00u && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(pixelAt(frame, 21, 11), 0x00FF00u);
    EXPECT_FALSE(frame.isUnchanged);

    ASSERT_TRUE(acquireNews(duplication, frame).ok());
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(ZRegion::regionWithRect(ZMakeIntRect(20, 10, 4, 4)).get()));
}

// A wait that saw nothing come leaves nothing unread behind it: a drawing
// made once it ended ends the next wait at once, with its rectangle and
// pixels.
TEST_F(ZDesktopDuplicationX11Test, ADrawingAfterAQuietWaitEndsTheNextWait) {
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    drain(duplication);
    ZDDFrame frame;
    bool isTimedOut = false;
    ASSERT_TRUE(duplication->acquireFrame(50, frame, isTimedOut).ok());
    ASSERT_TRUE(isTimedOut);
    painter.fill(30, 20, 4, 4, 0xFF00FF);  // synced: its damage is on its way
    ASSERT_TRUE(duplication->acquireFrame(5000, frame, isTimedOut).ok());
    ASSERT_FALSE(isTimedOut);
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(ZRegion::regionWithRect(ZMakeIntRect(30, 20, 4, 4)).get()));
    EXPECT_EQ(pixelAt(frame, 31, 21), 0xFF00FFu);
}

// A frame's pixels stay as they were while its holder is kept: a drawing
// is read into other pixels. Without kept frames the reads reuse one
// segment.
TEST_F(ZDesktopDuplicationX11Test, KeptPixelsAreNotReadInto) {
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    drain(duplication);
    ZDDFrame frame;
    ASSERT_TRUE(duplication->grabFrame(frame).ok());
    ASSERT_TRUE(frame.pixelHolder);
    const ZDDFrame kept = frame;
    const uint32_t before = pixelAt(kept, 21, 11);

    painter.fill(20, 10, 4, 4, before ^ 0x00FF00u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_TRUE(duplication->grabFrame(frame).ok());
    } while (pixelAt(frame, 21, 11) == before && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(pixelAt(frame, 21, 11), before ^ 0x00FF00u);
    EXPECT_NE(frame.pixels, kept.pixels);
    EXPECT_EQ(pixelAt(kept, 21, 11), before);

    frame = ZDDFrame{};
    std::set<const uint8_t*> read;
    for (int i = 0; i < 4; ++i) {
        painter.fill(0, 0, 2, 2, 0x010101u * static_cast<unsigned long>(i));
        ASSERT_TRUE(acquireNews(duplication, frame).ok());
        read.insert(frame.pixels);
        frame = ZDDFrame{};
    }
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(read.count(kept.pixels), 0u);
}

// Drawing that goes on right after the first damage joins its frame (the
// painter draws a second rectangle once the first was taken); drawing that
// never stops still ends the wait within one refresh.
TEST_F(ZDesktopDuplicationX11Test, AnUpdateDrawnInPartsIsOneFrame) {
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    auto* x11 = ZConformsTo<ZDesktopDuplicationX11>(object);
    ASSERT_NE(x11, nullptr);
    drain(duplication);

    int taken = 0;
    x11->setDamageTakenHook([&] {
        if (++taken == 1)
            painter.fill(40, 30, 5, 5, 0x0000FF);
    });
    painter.fill(10, 5, 4, 3, 0xFF0000);
    ZDDFrame frame;
    ASSERT_TRUE(acquireNews(duplication, frame).ok());
    ZRef<ZRegion> expected = ZRegion::regionWithRect(ZMakeIntRect(10, 5, 4, 3));
    ASSERT_TRUE(expected->unionRect(ZMakeIntRect(40, 30, 5, 5)).ok());
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(expected.get()));
    EXPECT_EQ(pixelAt(frame, 42, 32), 0x0000FFu);
    ASSERT_TRUE(duplication->releaseFrame().ok());
    drain(duplication);

    // A painter that draws each time the damage was taken, at most many
    // times: the wait ends long before it would stop on its own.
    constexpr int kMany = 10000;
    taken = 0;
    x11->setDamageTakenHook([&] {
        if (++taken < kMany)
            painter.fill(taken % 60, 0, 1, 1, 0x00FF00u + static_cast<unsigned long>(taken));
    });
    painter.fill(0, 40, 2, 2, 0xFFFFFF);
    ASSERT_TRUE(acquireNews(duplication, frame).ok());
    EXPECT_LT(taken, kMany);
    EXPECT_FALSE(frame.dirtyRects.empty());
    x11->setDamageTakenHook(nullptr);
}

// A pointer move (xdotool, through XTEST's device) and a new cursor on the
// root each end a wait; the pointer read then has the new position, or the
// new shape as bytes B, G, R, A.
TEST_F(ZDesktopDuplicationX11Test, PointerMovesAndCursorChangesEndAWait) {
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());
    drain(duplication);
    ZDDPointerInfo pointer;
    bool isShapeUpdated = false, isPositionUpdated = false;
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());

    const int32_t x = pointer.x, y = pointer.y;

    // A device move (xdotool's relative move goes through XTEST's pointer;
    // its absolute move is a warp, which no device reports). Below the
    // acceleration threshold, so the pointer moves by exactly that much.
    ASSERT_TRUE(ZRunPeerCommand("xdotool mousemove_relative -- 3 -2").ok);
    ZDDFrame frame;
    ASSERT_TRUE(acquireNews(duplication, frame).ok());
    ASSERT_TRUE(duplication->releaseFrame().ok());
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());
    EXPECT_TRUE(isPositionUpdated);
    EXPECT_EQ(pointer.x, x + 3);
    EXPECT_EQ(pointer.y, y - 2);
    drain(duplication);

    const std::vector<uint8_t> expected = painter.defineCursor(XC_watch);
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(acquireNews(duplication, frame).ok());
    ASSERT_TRUE(duplication->releaseFrame().ok());
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());
    EXPECT_TRUE(isShapeUpdated);
    EXPECT_FALSE(isPositionUpdated);
    EXPECT_EQ(pointer.type, kZDDPointerShapeColor);
    EXPECT_EQ(pointer.pitch, pointer.width * 4);
    EXPECT_EQ(pointer.shape, expected);
}

// A RandR mode change (xrandr) ends the wait with -120; the display's
// processor ends with it and its sources fail with that code; a source
// started again gets a new processor and frames of the new size.
TEST_F(ZDesktopDuplicationX11Test, DisplaySizeChangeIsAnExpectedTransition) {
    drain(duplication);

    ZRef<ZDDManager> manager = ZDDManager::managerWithFactory(nullptr, &rootRect, nullptr);
    ASSERT_TRUE(manager->isAvailable());
    ZRef<SourceProbe> probe(new SourceProbe);
    ZRef<ZVideoInDD> source = playingSource(manager.get(), probe.get());
    ASSERT_TRUE(source);
    ZRef<ZMediaSample> sample;
    ASSERT_TRUE(probe->readNext(source.get(), sample).ok());
    EXPECT_EQ(sample->type()->int64ForKey(kZMediaTypeWidth), 64);

    ASSERT_TRUE(switchMode("32x24_t"));
    ZDDFrame frame;
    EXPECT_EQ(acquireNews(duplication, frame), kZErrNotReady);
    // Frames already stored may come first; the failure follows.
    ZResult read = kZOK;
    for (int i = 0; i < 20 && read.ok(); ++i)
        read = probe->readNext(source.get(), sample);
    EXPECT_EQ(read, kZErrFail);
    EXPECT_EQ(probe->failureCode, kZErrNotReady);
    EXPECT_FALSE(manager->processorForDisplay(1));
    ASSERT_TRUE(source->setPlayState(0).ok());

    ZRef<SourceProbe> again(new SourceProbe);
    ZRef<ZVideoInDD> restarted = playingSource(manager.get(), again.get());
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(again->readNext(restarted.get(), sample).ok());
    EXPECT_EQ(sample->type()->int64ForKey(kZMediaTypeWidth), 32);
    EXPECT_EQ(sample->type()->int64ForKey(kZMediaTypeHeight), 24);
    ZRef<ZDDProcessor> processor = manager->processorForDisplay(1);
    ASSERT_TRUE(restarted->setPlayState(0).ok());
    EXPECT_TRUE(!processor || processor->waitUntilFinished(10));
}
