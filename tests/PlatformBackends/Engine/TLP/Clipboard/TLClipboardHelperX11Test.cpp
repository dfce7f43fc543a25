#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardHelperX11.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Clipboard/MTLClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Clipboard/TLAgentUserPBHelperX11.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Clipboard/TLClipboardTestSupport.h"
#include "Engine/TLP/Clipboard/TLPClipboardViewerSession.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardChangeCounter.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardXclip.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Support/ZLogCapture.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros (None, Bool) would break GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace TLClipboardTest;
using TLClipboardXclip::paste;

namespace {

constexpr double kSoon = 10.0;

std::string stringOf(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "(none)";
}

std::string bytesAsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A PNG of a small DIB, made by our own encoder.
std::string pngOfDIB(const Bytes& dib) {
    ZRef<ZData> png;
    EXPECT_EQ(TLClipboard::dibAsPNG(dataOf(dib).get(), png), kZOK);
    return stringOf(png.get());
}

// The BMP file of a 40-byte-header DIB without a colour table.
std::string bmpOfDIB(const Bytes& dib) {
    Bytes file = {'B', 'M'};
    putLE(file, 14 + dib.size(), 4);
    putLE(file, 0, 4);
    putLE(file, 54, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return bytesAsString(file);
}

// The BMP file of a PNG's pixels, as the snapshot decodes them.
std::string bmpOfPNG(const std::string& png) {
    ZRef<TLClipboard> decoder = TLClipboard::init();
    EXPECT_EQ(decoder->setPNG(dataOf(png).get()), kZOK);
    ZRef<ZData> bmp;
    EXPECT_EQ(TLClipboard::dibAsBMP(decoder->dib().get(), bmp), kZOK);
    return stringOf(bmp.get());
}

// A clipboard channel as the provider sees it: records what it is asked.
class RecordingSource : public ZObject, public MTLClipboardPromiseKeeperDataSource {
public:
    static constexpr char kClassName[] = "RecordingPromiseSource";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<RecordingSource, ZObject, MTLClipboardPromiseKeeperDataSource>(this, name);
    }
    ZResult keepPromiseForType(ZString* type, bool isLast, bool) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::string("asked ") + type->UTF8String() + (isLast ? " last" : ""));
        m_changed.notify_all();
        return kZOK;
    }
    ZResult promiseKeepingCanceled() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back("cancelled");
        m_changed.notify_all();
        return kZOK;
    }
    bool waitForEvents(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kSoon), [&] { return m_events.size() >= count; });
    }
    std::string events() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string out;
        for (const std::string& event : m_events)
            out += (out.empty() ? "" : "; ") + event;
        return out;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// A program pasting through Xlib, for orderings xclip cannot show: its
// requests reach the owner in the order it makes them.
class Requestor {
public:
    explicit Requestor(const std::string& display) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        int eventBase = 0, errorBase = 0;
        if (XFixesQueryExtension(m_display, &eventBase, &errorBase)) {
            m_fixesEventBase = eventBase;
            XFixesSelectSelectionInput(m_display, m_window, m_clipboard, XFixesSetSelectionOwnerNotifyMask);
        }
        XSync(m_display, False);
    }
    ~Requestor() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display && m_fixesEventBase >= 0; }

    // Asks for the target into a property of the same name.
    void request(const char* target) {
        const Atom atom = XInternAtom(m_display, target, False);
        XConvertSelection(m_display, m_clipboard, atom, atom, m_window, CurrentTime);
        XSync(m_display, False);
    }
    // Waits for the answer for the target: its bytes, or "refused".
    std::string answer(const char* target, double seconds = kSoon) {
        const Atom atom = XInternAtom(m_display, target, False);
        XEvent event{};
        if (!waitForEvent(seconds, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.target == atom;
            }, event))
            return "timed out";
        if (event.xselection.property == None)
            return "refused";
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, m_window, atom, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::string bytes(reinterpret_cast<const char*>(data), data && format == 8 ? count : 0);
        if (data)
            XFree(data);
        return bytes;
    }
    // Waits until the clipboard has no owner.
    bool waitForNoOwner() {
        XEvent event{};
        return waitForEvent(kSoon, [&](const XEvent& e) {
            return e.type == m_fixesEventBase + XFixesSelectionNotify &&
                   reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).owner == None;
        }, event);
    }

private:
    template <typename Match>
    bool waitForEvent(double seconds, Match match, XEvent& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (XPending(m_display) > 0) {
                XNextEvent(m_display, &out);
                if (match(out))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            (void)poll(&fd, 1, static_cast<int>(left.count()) + 1);  // the loop looks at what came either way
        }
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = None;
    int m_fixesEventBase = -1;
};

ZRef<ZArray> typesOf(std::initializer_list<const char*> names) {
    ZRef<ZMutableArray> types = ZMutableArray::array();
    for (const char* name : names)
        (void)types->addObject(str(name).get());  // a fresh array takes every type
    return ZRef<ZArray>(types.get());
}

ZRef<TLClipboard> rtfSnapshot(const char* rtf) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    EXPECT_EQ(clipboard->setRTFString(str(rtf).get()), kZOK);
    return clipboard;
}

class TLClipboardHelperX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_XVFB_OR_SKIP(m_server);
        m_window = ZFakeWindowX11::createWithDisplay(m_server.name().c_str());
        m_center = ZNotificationCenter::create();
        m_counter.reset(new TLClipboardChangeCounter());
        m_center->addObserver(ZSelector::createWithMethod(m_counter.get(), &TLClipboardChangeCounter::changed),
                              str(kTLLocalPasteboardModified).get(), nullptr);
        ASSERT_EQ(TLClipboardHelperX11::createWithWindow(m_window.get(), m_server.name().c_str(), m_center.get(),
                                                         m_bridge),
                  kZOK);
        ASSERT_EQ(m_bridge->startListening(), kZOK);
        EXPECT_TRUE(m_bridge->isListening());
    }
    void TearDown() override {
        if (m_bridge)
            m_bridge->stop();
        if (m_center)
            m_center->removeObserver(m_counter.get(), nullptr, nullptr);
    }
    const std::string& display() const { return m_server.name(); }

    ZXvfbServer m_server;
    ZRef<ZFakeWindowX11> m_window;
    ZRef<ZNotificationCenter> m_center;
    ZRef<TLClipboardChangeCounter> m_counter;
    ZRef<TLClipboardHelperX11> m_bridge;
};

TEST_F(TLClipboardHelperX11Test, ContentsOfAnotherProgramBecomeSnapshotsWithOneNotificationEach) {
    const Bytes dib = makeDIB(3, 2, 32, 0);
    struct Case {
        const char* target;
        std::string bytes;
        const char* type;
        std::string expected;  // the type's data; for PNG the pixels of its DIB
    } cases[] = {
        {"UTF8_STRING", "one\r\ntwo", "public.utf8-plain-text", "one\ntwo"},
        {"UTF8_STRING", "h\xc3\xa9llo\nworld", "public.utf8-plain-text", "h\xc3\xa9llo\nworld"},
        {"STRING", "caf\xe9", "public.utf8-plain-text", "caf\xc3\xa9"},
        {"text/rtf", "{\\rtf1 hi}", "public.rtf", "{\\rtf1 hi}"},
        {"text/html", "<b>hi</b>\r\n", "public.html", "\xEF\xBB\xBF<b>hi</b>\n"},
        {"image/png", pngOfDIB(dib), "public.png", bytesAsString(Bytes(dib.begin() + 40, dib.end()))},
        {"image/bmp", bmpOfDIB(dib), "public.png", bytesAsString(Bytes(dib.begin() + 40, dib.end()))},
    };
    int changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TLClipboardXclip::Copy copy(display(), c.target, c.bytes);
        ASSERT_TRUE(copy.ok());
        ASSERT_TRUE(m_counter->waitFor(++changes));
        ZRef<TLClipboard> snapshot = m_bridge->copyClipboard(/*withData=*/true);
        ASSERT_TRUE(snapshot);
        ZRef<ZData> data = snapshot->dataForType(str(c.type).get());
        if (std::string(c.type) == "public.png") {
            ZRef<TLClipboard> decoded = TLClipboard::init();
            ASSERT_EQ(decoded->setPNG(data.get()), kZOK);
            ZRef<ZData> pixels = decoded->dib();
            ASSERT_TRUE(pixels);
            EXPECT_EQ(stringOf(pixels.get()).substr(40), c.expected);
            EXPECT_EQ(snapshot->types()->count(), 1u);
        } else {
            EXPECT_EQ(stringOf(data.get()), c.expected);
        }
        // Without data the same types come as promises.
        ZRef<TLClipboard> types = m_bridge->copyClipboard(/*withData=*/false);
        ASSERT_TRUE(types);
        EXPECT_TRUE(types->entryForType(str(c.type).get()));
        EXPECT_TRUE(types->hasNoData());
    }
    EXPECT_EQ(m_counter->count(), changes);
}

TEST_F(TLClipboardHelperX11Test, ItsOwnChangesAreSkippedAndTheNextForeignOneIsReported) {
    ASSERT_EQ(m_bridge->fillClipboard(rtfSnapshot("{\\rtf1 a}").get()), kZOK);
    ZRef<ZArray> promised = m_bridge->promiseTypes(typesOf({"public.rtf"}).get());
    ASSERT_TRUE(promised);
    EXPECT_EQ(promised->count(), 1u);
    m_bridge->cancelPromisesAndEmpty(/*wakeRenderer=*/true);
    ASSERT_EQ(m_bridge->fillClipboard(rtfSnapshot("{\\rtf1 b}").get()), kZOK);
    TLClipboardXclip::Copy copy(display(), "UTF8_STRING", "foreign");
    ASSERT_TRUE(m_counter->waitFor(1));
    // A read goes through the bridge's thread after the change of owner:
    // any report of our own changes would have come before it.
    ZRef<TLClipboard> snapshot = m_bridge->copyClipboard(/*withData=*/true);
    EXPECT_EQ(textOf(snapshot->string().get()), "foreign");
    EXPECT_EQ(m_counter->count(), 1);
}

TEST_F(TLClipboardHelperX11Test, SnapshotsPasteByteExact) {
    const Bytes dib24 = makeDIB(3, 2, 24, 0);
    const Bytes topDown = makeDIB(5, -3, 24, 0);
    const std::string png = pngOfDIB(makeDIB(3, 2, 32, 0));
    auto text = [](const char* utf8) {
        ZRef<TLClipboard> clipboard = TLClipboard::init();
        EXPECT_EQ(clipboard->setString(ZString::stringWithUTF8String(utf8).get()), kZOK);
        return clipboard;
    };
    auto typed = [](const char* type, const std::string& bytes) {
        ZRef<TLClipboard> clipboard = TLClipboard::init();
        EXPECT_EQ(clipboard->setDataForType(str(type).get(), dataOf(bytes).get()), kZOK);
        return clipboard;
    };
    struct Case {
        ZRef<TLClipboard> snapshot;
        const char* target;
        std::string expected;
    } cases[] = {
        {text("h\xc3\xa9llo\nworld"), "UTF8_STRING", "h\xc3\xa9llo\nworld"},
        {text("h\xc3\xa9llo \xe2\x82\xac"), "STRING", "h\xe9llo ?"},
        {text("h\xc3\xa9llo"), "TEXT", "h\xc3\xa9llo"},
        {text("one\r\ntwo\r\n"), "UTF8_STRING", "one\ntwo\n"},
        {rtfSnapshot("{\\rtf1 x}"), "text/rtf", "{\\rtf1 x}"},
        {typed("public.png", png), "image/png", png},
        {typed("com.microsoft.dib", bytesAsString(dib24)), "image/bmp", bmpOfDIB(dib24)},
        {typed("com.microsoft.bmp", bmpOfDIB(dib24)), "image/bmp", bmpOfDIB(dib24)},
        // A PNG is decoded only for a paste as BMP.
        {typed("public.png", png), "image/bmp", bmpOfPNG(png)},
        // Top-down rows, padded: all of them, and nothing after them.
        {typed("com.microsoft.dib", bytesAsString(topDown) + "tail"), "image/bmp", bmpOfDIB(topDown)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + (" " + c.expected.substr(0, 12)));
        ASSERT_EQ(m_bridge->fillClipboard(c.snapshot.get()), kZOK);
        ZPeerOutput pasted = paste(display(), c.target);
        ASSERT_TRUE(pasted.ok);
        EXPECT_EQ(pasted.text, c.expected);
    }
    // A PNG that does not decode still pastes as it came, but not as BMP.
    ASSERT_EQ(m_bridge->fillClipboard(typed("public.png", "\x89PNG?").get()), kZOK);
    EXPECT_EQ(paste(display(), "image/png").text, "\x89PNG?");
    EXPECT_FALSE(paste(display(), "image/bmp").ok);
    // A DIB that its header does not account for is left out.
    Bytes cut = dib24;
    cut.resize(cut.size() - 1);
    ASSERT_EQ(m_bridge->fillClipboard(typed("com.microsoft.dib", bytesAsString(cut)).get()), kZOK);
    EXPECT_FALSE(paste(display(), "image/bmp").ok);
    EXPECT_EQ(m_bridge->fillClipboard(nullptr), kTLClipboardNoSnapshot);
}

TEST_F(TLClipboardHelperX11Test, PromisedTypeIsFetchedOnPasteWhileTheThreadGoesOnServing) {
    ZRef<TLAgentUserPBHelperX11> provider = TLAgentUserPBHelperX11::createWithBridge(m_bridge.get(), m_center.get());
    ZRef<RecordingSource> source(new RecordingSource());
    ASSERT_EQ(provider->makePromise(source.get(), typesOf({"public.rtf", "public.png", "public.utf8-plain-text"}).get()),
              kZOK);
    ZPeerOutput targets = paste(display(), "TARGETS");
    ASSERT_TRUE(targets.ok);
    for (const char* target : {"UTF8_STRING", "STRING", "TEXT", "text/rtf", "image/png", "image/bmp"})
        EXPECT_NE(targets.text.find(std::string(target) + "\n"), std::string::npos) << target;
    EXPECT_EQ(source->events(), "");

    ZPeerOutput first;
    std::thread pasting([&] { first = paste(display(), "text/rtf"); });
    ASSERT_TRUE(source->waitForEvents(1));
    // While that paste waits, the thread answers others, and a second paste
    // of the same type asks nothing more.
    Requestor requestor(display());
    ASSERT_TRUE(requestor.ok());
    requestor.request("text/rtf");
    requestor.request("TARGETS");
    EXPECT_NE(requestor.answer("TARGETS"), "timed out");
    EXPECT_EQ(source->events(), "asked public.rtf");

    EXPECT_EQ(provider->keepPromise(source.get(), rtfSnapshot("{\\rtf1 kept}").get()), kZOK);
    pasting.join();
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, "{\\rtf1 kept}");
    EXPECT_EQ(requestor.answer("text/rtf"), "{\\rtf1 kept}");
    // Pasted again, it comes from the clipboard.
    EXPECT_EQ(paste(display(), "text/rtf").text, "{\\rtf1 kept}");
    EXPECT_EQ(source->events(), "asked public.rtf");
    // Nothing else was reported as a change.
    EXPECT_EQ(m_counter->count(), 0);
}

TEST_F(TLClipboardHelperX11Test, PromisesEndForEveryCauseAndTheSourceHearsIt) {
    enum Cause { foreignCopy, secondChannel, oldPromise, keepAfterLoss };
    for (Cause cause : {foreignCopy, secondChannel, oldPromise, keepAfterLoss}) {
        SCOPED_TRACE(static_cast<int>(cause));
        // The keep after a loss is seen by a provider that hears no changes.
        ZRef<ZNotificationCenter> deaf = ZNotificationCenter::create();
        ZRef<TLAgentUserPBHelperX11> provider = TLAgentUserPBHelperX11::createWithBridge(
            m_bridge.get(), cause == keepAfterLoss ? deaf.get() : m_center.get());
        ZRef<RecordingSource> source(new RecordingSource());
        ASSERT_EQ(provider->makePromise(source.get(), typesOf({"public.rtf", "public.png"}).get()), kZOK);
        Requestor requestor(display());
        ASSERT_TRUE(requestor.ok());
        const int changes = m_counter->count();
        switch (cause) {
            case foreignCopy: {
                TLClipboardXclip::Copy copy(display(), "UTF8_STRING", "foreign");
                ASSERT_TRUE(source->waitForEvents(1));
                EXPECT_EQ(source->events(), "cancelled");
                // A read passes the bridge's thread once the provider is done
                // with the change, so it may go.
                EXPECT_EQ(textOf(m_bridge->copyClipboard(/*withData=*/true)->string().get()), "foreign");
                break;
            }
            case secondChannel: {
                ZRef<RecordingSource> second(new RecordingSource());
                ASSERT_EQ(provider->makePromise(second.get(), typesOf({"public.rtf"}).get()), kZOK);
                EXPECT_EQ(source->events(), "cancelled");
                requestor.request("text/rtf");
                ASSERT_TRUE(second->waitForEvents(1));
                EXPECT_EQ(second->events(), "asked public.rtf last");
                ASSERT_EQ(provider->removeDataSource(second.get()), kZOK);
                EXPECT_EQ(requestor.answer("text/rtf"), "refused");
                break;
            }
            case oldPromise: {
                // The bridge still promises what the provider no longer holds.
                ASSERT_EQ(provider->removeDataSource(source.get()), kZOK);
                EXPECT_EQ(source->events(), "cancelled");
                ASSERT_TRUE(m_bridge->promiseTypes(typesOf({"public.rtf"}).get()));
                requestor.request("text/rtf");
                EXPECT_EQ(requestor.answer("text/rtf"), "refused");
                EXPECT_TRUE(requestor.waitForNoOwner());
                EXPECT_EQ(source->events(), "cancelled");
                break;
            }
            case keepAfterLoss: {
                requestor.request("text/rtf");
                ASSERT_TRUE(source->waitForEvents(1));
                TLClipboardXclip::Copy copy(display(), "UTF8_STRING", "foreign");
                ASSERT_TRUE(m_counter->waitFor(changes + 1));
                EXPECT_EQ(requestor.answer("text/rtf"), "refused");
                EXPECT_EQ(provider->keepPromise(source.get(), rtfSnapshot("{\\rtf1 late}").get()), kZErrFail);
                EXPECT_EQ(source->events(), "asked public.rtf; cancelled");
                EXPECT_EQ(paste(display(), "UTF8_STRING").text, "foreign");
                break;
            }
        }
        ASSERT_EQ(provider->removeDataSource(source.get()), kZOK);
    }
}

TEST_F(TLClipboardHelperX11Test, PasteWhoseDataNeverComesIsRefusedAfterTheWait) {
    ZRef<TLAgentUserPBHelperX11> provider = TLAgentUserPBHelperX11::createWithBridge(m_bridge.get(), m_center.get());
    ZRef<RecordingSource> source(new RecordingSource());
    ASSERT_EQ(provider->makePromise(source.get(), typesOf({"public.png"}).get()), kZOK);
    Requestor requestor(display());
    ASSERT_TRUE(requestor.ok());
    const auto start = std::chrono::steady_clock::now();
    requestor.request("image/png");
    EXPECT_EQ(requestor.answer("image/png", TLClipboardHelperX11::kPromiseWaitSeconds + kSoon), "refused");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, TLClipboardHelperX11::kPromiseWaitSeconds - 0.5);
    EXPECT_EQ(source->events(), "asked public.png last");
    // Still the owner, the bridge serves on.
    EXPECT_TRUE(paste(display(), "TARGETS").ok);
}

TEST_F(TLClipboardHelperX11Test, EightMegabyteImagesTravelBothWaysInSteps) {
    // 1448 x 1448 pixels of 32 bits: a little over 8 MB, far above one request.
    Bytes dib = makeDIB(1448, 1448, 32, 0, {}, /*withPixels=*/false);
    uint32_t state = 12345;
    while (dib.size() < 40 + 1448u * 1448u * 4u) {
        state = state * 1103515245u + 12345u;
        dib.push_back(static_cast<uint8_t>(state >> 16));
    }
    const std::string bmp = bmpOfDIB(dib);
    {
        TLClipboardXclip::Copy copy(display(), "image/bmp", bmp);
        ASSERT_TRUE(m_counter->waitFor(1));
        ZRef<ZDictionary> entry = m_bridge->dataForType(str("com.microsoft.dib").get());
        ASSERT_TRUE(entry);
        ZRef<ZDictionary> inner = entry->objectForKeyOfClass<ZDictionary>(str("com.microsoft.dib").get());
        ASSERT_TRUE(inner);
        ZRef<ZData> read = inner->objectForKeyOfClass<ZData>(str(kTLClipboardDataKey).get());
        ASSERT_TRUE(read);
        EXPECT_TRUE(stringOf(read.get()) == bytesAsString(dib));
    }
    ZRef<TLClipboard> snapshot = TLClipboard::init();
    ASSERT_EQ(snapshot->setDataForType(str("com.microsoft.dib").get(), dataOf(dib).get()), kZOK);
    ASSERT_EQ(m_bridge->fillClipboard(snapshot.get()), kZOK);
    ZPeerOutput pasted = paste(display(), "image/bmp");
    ASSERT_TRUE(pasted.ok);
    EXPECT_EQ(pasted.text.size(), bmp.size());
    EXPECT_TRUE(pasted.text == bmp);
}

}  // namespace

namespace {

TEST_F(TLClipboardHelperX11Test, TheViewerSetsAndPromisesThroughTheChannel) {
    struct Case {
        const char* scenario;
        const char* expected;
    } cases[] = {
        {"manual",
         "status CLIPBOAR 3 -1\nstatus CLIPBOARD 5 0\n"
         "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1\nstatus 1 0\n"
         "paste UTF8_STRING exact\npaste text/rtf exact\npaste image/png exact\nstatus 2 0\npaste image/bmp exact\n"},
        {"auto",
         "status CLIPBOAR 3 -1\nstatus CLIPBOARD 5 0\n"
         "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1\noffered True\n"
         "request 7 public.rtf=0\nstatus 7 0\npaste text/rtf exact\nstatus 7 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ZRef<TLAgentUserPBHelperX11> provider =
            TLAgentUserPBHelperX11::createWithBridge(m_bridge.get(), m_center.get());
        TLClipboardTest::ViewerSession session(provider.get(), std::string(c.scenario) + " " + display(),
                                               "tests/PlatformBackends/Engine/TLP/Clipboard/tl_clipboard_bridge_viewer.py");
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(session.finish(), c.expected);
    }
}

}  // namespace

namespace {

// The registry's bridge without a display to bind to: every call fails or
// answers empty, and nothing crashes.
TEST(TLClipboardHelperX11RegistryTest, TheSharedNameGivesTheX11BridgeWhichFailsWithoutADisplay) {
    // This test runs in a process of its own: no display is inherited.
    unsetenv("DISPLAY");
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(/*byIdentity=*/false, kTLClipboardBridgeName);
    ASSERT_TRUE(object);
    EXPECT_STREQ(object->className(), TLClipboardHelperX11::kClassName);
    MTLClipboardBridge* bridge = ZConformsTo<MTLClipboardBridge>(object.get());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->startListening(), kZErrFail);
    EXPECT_FALSE(bridge->isListening());
    EXPECT_FALSE(bridge->promiseTypes(typesOf({"public.rtf"}).get()));
    EXPECT_EQ(bridge->fillClipboard(rtfSnapshot("{}").get()), kZErrFail);
    EXPECT_EQ(bridge->fillPromisedType(rtfSnapshot("{}").get(), str("public.rtf").get()), kZErrFail);
    EXPECT_FALSE(bridge->dataForType(str("public.rtf").get()));
    ZRef<TLClipboard> snapshot = bridge->copyClipboard(/*withData=*/true);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isEmpty());
    bridge->cancelPromisesAndEmpty(/*wakeRenderer=*/true);
}

}  // namespace

namespace {

// An owner that announces more than the bridge takes: the read is refused
// with a log line before anything is reserved, and the bridge reads on.
TEST_F(TLClipboardHelperX11Test, AnAnnouncedTransferAboveTheCapIsRefused) {
    Display* display = XOpenDisplay(this->display().c_str());
    ASSERT_TRUE(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom png = XInternAtom(display, "image/png", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(m_counter->waitFor(1));

    ZLogCapture log;
    ZRef<TLClipboard> snapshot;
    std::thread reading([&] { snapshot = m_bridge->copyClipboard(/*withData=*/true); });
    // Serves TARGETS, then announces 4 GB of PNG in steps.
    for (int answered = 0; answered < 2;) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ASSERT_GT(poll(&fd, 1, 10000), 0);
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type != SelectionRequest)
                continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            if (request.target == targets) {
                const long offered[] = {static_cast<long>(targets), static_cast<long>(png)};
                XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
            } else {
                const long total = 0xFFFFFFFFL;
                XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&total), 1);
            }
            XEvent answer{};
            answer.xselection.type = SelectionNotify;
            answer.xselection.requestor = request.requestor;
            answer.xselection.selection = request.selection;
            answer.xselection.target = request.target;
            answer.xselection.property = request.property;
            answer.xselection.time = request.time;
            XSendEvent(display, request.requestor, False, NoEventMask, &answer);
            XFlush(display);
            ++answered;
        }
    }
    reading.join();
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->dataForType(str("public.png").get()));
    const std::string lines = log.text();
    EXPECT_NE(lines.find("refusing a transfer of 4294967295 bytes."), std::string::npos) << lines;
    EXPECT_NE(lines.find("failed to fill dib."), std::string::npos) << lines;
    XCloseDisplay(display);
}

}  // namespace
