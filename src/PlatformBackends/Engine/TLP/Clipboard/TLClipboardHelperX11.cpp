#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardHelperX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZFakeWindow.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/MSystemClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardX11Data.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(TLClipboardHelperX11);
static ZClassRegistration s_registerBridge(TLClipboardHelperX11::kClassName, kTLClipboardBridgeName,
                                           &TLClipboardHelperX11::create, 1);

namespace {

constexpr char kLogTag[] = "ClipboardHelper";
using Kind = TLClipboardX11Data::Kind;

// How long a read of another owner's contents may go without progress.
constexpr double kReadIdleSeconds = 10.0;
// How long a requestor may leave an INCR step unread before it is dropped.
constexpr double kSendIdleSeconds = 10.0;

double monotonicNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The three things the clipboard holds for a viewer: text, RTF and an image.
enum Slot { kTextSlot, kRTFSlot, kImageSlot, kSlotCount, kNoSlot = kSlotCount };

Slot slotOfKind(Kind kind) {
    switch (kind) {
        case Kind::utf8Text:
        case Kind::latin1Text:
            return kTextSlot;
        case Kind::rtf:
            return kRTFSlot;
        case Kind::png:
        case Kind::bmp:
            return kImageSlot;
        case Kind::html:
        case Kind::none:
            break;
    }
    return kNoSlot;
}

const char* const kSlotNames[kSlotCount] = {"text", "rtf", "image"};

// The targets we serve, by kind, in the order TARGETS lists them.
struct ServedTarget {
    const char* name;
    Kind kind;
};
constexpr ServedTarget kServedTargets[] = {
    {"UTF8_STRING", Kind::utf8Text}, {"STRING", Kind::latin1Text}, {"TEXT", Kind::utf8Text},
    {"text/rtf", Kind::rtf},         {"image/png", Kind::png},      {"image/bmp", Kind::bmp},
};

bool isTextType(const std::string& type) {
    return type == kTLClipboardTypeUTF8Text || type == kTLClipboardTypeUTF16Text;
}

}  // namespace

struct TLClipboardHelperX11::Native {
    // A paste of a promised type, waiting for its data.
    struct Request {
        Window requestor;
        Atom target;
        Atom property;
        Time time;
        Slot slot;
        double deadline;
    };
    // Data going to a requestor in INCR steps.
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        ZRef<ZData> data;
        uint64_t offset;
        double deadline;
    };
    // The one read of another owner's contents in progress.
    struct Read {
        bool isActive = false;
        bool isDone = false;
        bool isFailed = false;
        bool isIncremental = false;
        Atom target = None;
        Atom type = None;
        int format = 0;
        std::string bytes;
        double deadline = 0;
    };
    // What the clipboard holds while the helper window owns it.
    struct Owned {
        ZRef<ZData> data[kSlotCount];   // text (UTF-8, LF), RTF, packed DIB
        std::string promised[kSlotCount];  // the promised type, "" when none
        ZRef<ZData> png;                   // the image as PNG, when known
        void clear() { *this = Owned(); }
        // An image given as PNG is decoded only when its DIB is wanted.
        bool hasData(Slot slot) const { return slot < kSlotCount && (data[slot] || (slot == kImageSlot && png)); }
    };

    std::mutex lock;  // guards the connection and everything below
    std::condition_variable readChanged;  // read's progress, under lock
    std::mutex readSerializer;            // one read of another owner at a time

    Display* display = nullptr;
    Window owner = 0;      // the helper window: owns the selection
    Window requestor = 0;  // ours: receives what other owners send
    int fixesEventBase = -1;
    uint64_t maxChunk = 0;  // the largest property written in one request
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> isStopping{false};
    std::thread::id threadID;
    ZRef<ZNotificationCenter> center;
    MSystemClipboardPromiseKeeperDataSource* dataSource = nullptr;  // not retained

    Atom clipboard = None, targets = None, timestamp = None, incr = None, utf8 = None, text = None;
    Atom html = None, dataProperty = None, timeProperty = None;
    Atom served[std::size(kServedTargets)] = {};

    bool isListening = false;
    bool ownsSelection = false;
    Time ownedSince = CurrentTime;
    int ownEmptiesUnseen = 0;  // our own changes to no owner, not yet reported
    Owned owned;
    std::deque<Request> waiting;
    std::string askedType;  // the promised type the data source is fetching
    std::vector<Transfer> transfers;
    Read read;

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        (void)!write(wakePipe[1], &byte, 1);
    }
    // Sends what was queued and lets the thread look at events Xlib read.
    void flushLocked() {
        XFlush(display);
        wake();
    }

    Kind kindOfAtom(Atom atom) const {
        for (size_t i = 0; i < std::size(kServedTargets); ++i)
            if (served[i] == atom)
                return kServedTargets[i].kind;
        return Kind::none;
    }

    // A server time for taking the selection: an empty append to our own
    // window answers with the time of its PropertyNotify.
    Time serverTimeLocked() {
        XChangeProperty(display, requestor, timeProperty, timeProperty, 8, PropModeAppend, nullptr, 0);
        XEvent event{};
        struct Match {
            Window window;
            Atom atom;
        } match{requestor, timeProperty};
        XIfEvent(
            display, &event,
            [](Display*, XEvent* e, XPointer argument) -> Bool {
                const auto* m = reinterpret_cast<const Match*>(argument);
                return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
            },
            reinterpret_cast<XPointer>(&match));
        wake();
        return event.xproperty.time;
    }

    // Drops what the clipboard held (refusing the pastes waiting for it)
    // and takes the selection for new contents; false when it cannot.
    bool replaceContentsLocked() {
        if (!display || isStopping.load())
            return false;
        refuseWaitingLocked();
        owned.clear();
        if (takeSelectionLocked())
            return true;
        ZLog(kLogTag, nullptr, kZLogWarn, "failed to open clipboard.");
        flushLocked();
        return false;
    }

    // Makes the helper window the selection's owner; false when the server
    // gave it to nobody or somebody else.
    bool takeSelectionLocked() {
        ZX11ErrorWatch watch(display);
        const Time now = serverTimeLocked();
        XSetSelectionOwner(display, clipboard, owner, now);
        if (XGetSelectionOwner(display, clipboard) != owner || watch.hadError())
            return false;
        ownsSelection = true;
        ownedSince = now;
        return true;
    }

    // Answers the request; property None refuses it.
    void notifyLocked(Window to, Atom target, Atom property, Time time) {
        XEvent event{};
        event.xselection.type = SelectionNotify;
        event.xselection.display = display;
        event.xselection.requestor = to;
        event.xselection.selection = clipboard;
        event.xselection.target = target;
        event.xselection.property = property;
        event.xselection.time = time;
        XSendEvent(display, to, False, NoEventMask, &event);
    }

    void refuseLocked(const Request& request) { notifyLocked(request.requestor, request.target, None, request.time); }

    // Every waiting paste refused, none being fetched.
    void refuseWaitingLocked() {
        ZX11ErrorWatch watch(display);
        for (const Request& request : waiting)
            refuseLocked(request);
        waiting.clear();
        askedType.clear();
    }

    // The waiting pastes of the slot refused (its data did not come).
    void refuseSlotLocked(Slot slot) {
        ZX11ErrorWatch watch(display);
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->slot != slot) {
                ++it;
                continue;
            }
            refuseLocked(*it);
            it = waiting.erase(it);
        }
    }

    // Drops what the clipboard held and, when the helper window owns the
    // selection, gives it up.
    void emptyLocked() {
        refuseWaitingLocked();
        owned.clear();
        if (!ownsSelection)
            return;
        ZX11ErrorWatch watch(display);
        XSetSelectionOwner(display, clipboard, None, serverTimeLocked());
        ownsSelection = false;
        ++ownEmptiesUnseen;
        flushLocked();
    }

    // The target's bytes from what the helper window holds; null when the
    // slot has no data or the conversion fails.
    ZRef<ZData> bytesForKindLocked(Kind kind) {
        const Slot slot = slotOfKind(kind);
        if (slot == kNoSlot || !owned.hasData(slot))
            return nullptr;
        switch (kind) {
            case Kind::latin1Text:
                return TLClipboardX11Data::latin1FromUTF8(owned.data[slot].get());
            case Kind::png:
                if (!owned.png && TLClipboard::dibAsPNG(owned.data[slot].get(), owned.png).failed())
                    return nullptr;
                return owned.png;
            case Kind::bmp: {
                ZRef<ZData> dib = dibLocked();
                ZRef<ZData> bmp;
                return dib && TLClipboard::dibAsBMP(dib.get(), bmp).ok() ? bmp : nullptr;
            }
            default:
                return owned.data[slot];
        }
    }

    // The image's packed DIB, decoded from its PNG on first use; null when
    // there is no image or its PNG does not decode.
    ZRef<ZData> dibLocked() {
        if (!owned.data[kImageSlot] && owned.png) {
            ZRef<ZData> dib;
            if (TLClipboardX11Data::dibFromImage(static_cast<const uint8_t*>(owned.png->bytes()), owned.png->length(),
                                                 /*isPNG=*/true, dib)
                    .failed()) {
                ZLog(kLogTag, nullptr, kZLogInfo, "png of %llu bytes does not decode.",
                     static_cast<unsigned long long>(owned.png->length()));
                return nullptr;
            }
            owned.data[kImageSlot] = dib;
        }
        return owned.data[kImageSlot];
    }

    // Writes the data into the requestor's property, in INCR steps when it
    // is above one request, and tells the requestor.
    void sendLocked(Window to, Atom target, Atom property, Time time, Atom type, ZData* data) {
        ZX11ErrorWatch watch(display);
        if (data->length() > maxChunk) {
            // The requestor deletes the property to ask for each next step.
            XSelectInput(display, to, PropertyChangeMask);
            const long total = static_cast<long>(std::min<uint64_t>(data->length(), LONG_MAX));
            XChangeProperty(display, to, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&total), 1);
            transfers.push_back({to, property, type, ZRef<ZData>(data), 0, monotonicNow() + kSendIdleSeconds});
            ZLog(kLogTag, nullptr, kZLogDebug, "sending %llu bytes in steps.", static_cast<unsigned long long>(data->length()));
        } else {
            XChangeProperty(display, to, property, type, 8, PropModeReplace,
                            static_cast<const unsigned char*>(data->bytes()), static_cast<int>(data->length()));
        }
        notifyLocked(to, target, property, time);
        XFlush(display);
    }

    // Answers every waiting paste whose slot now has data.
    void serveWaitingLocked() {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (!owned.hasData(it->slot)) {
                ++it;
                continue;
            }
            ZRef<ZData> bytes = bytesForKindLocked(kindOfAtom(it->target));
            const Atom type = it->target == text ? utf8 : it->target;
            if (bytes)
                sendLocked(it->requestor, it->target, it->property, it->time, type, bytes.get());
            else
                refuseLocked(*it);
            it = waiting.erase(it);
        }
        XFlush(display);
    }

    // Reads the property whole, deleting it when asked; false when it is
    // missing, above the transfer cap or the server refuses. Items of 16 and
    // 32 bits come as Xlib hands them (short and long).
    bool readPropertyLocked(Window window, Atom property, bool shouldDelete, Atom& type, int& format,
                            std::string& out) {
        ZX11ErrorWatch watch(display);
        unsigned char* data = nullptr;
        unsigned long count = 0, after = 0;
        if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success || watch.hadError())
            return false;
        if (data)
            XFree(data);
        data = nullptr;
        if (type == None)
            return false;
        // The size is checked before any memory is reserved for it.
        if (after > TLClipboardX11Data::kMaxTransferBytes) {
            ZLog(kLogTag, nullptr, kZLogWarn, "refusing a property of %lu bytes.", after);
            if (shouldDelete)
                XDeleteProperty(display, window, property);
            return false;
        }
        // A length in 32-bit units; the cap keeps it far inside a long.
        const long units = static_cast<long>((after + 3) / 4);
        if (XGetWindowProperty(display, window, property, 0, units, shouldDelete ? True : False, AnyPropertyType,
                               &type, &format, &count, &after, &data) != Success || watch.hadError()) {
            if (data)
                XFree(data);
            return false;
        }
        const size_t itemSize = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        out.assign(reinterpret_cast<const char*>(data), data ? count * itemSize : 0);
        if (data)
            XFree(data);
        return true;
    }

    void stopTransfersTo(Window window) {
        const bool isStillUsed = std::any_of(transfers.begin(), transfers.end(),
                                             [&](const Transfer& t) { return t.requestor == window; });
        if (!isStillUsed)
            XSelectInput(display, window, NoEventMask);
    }
};

ZRef<ZObject> TLClipboardHelperX11::create() {
    ZRef<TLClipboardHelperX11> helper;
    ZRef<ZFakeWindow> window = ZFakeWindow::shared();
    if (createWithWindow(window.get(), nullptr, ZNotificationCenter::defaultCenter().get(), helper).failed()) {
        ZLog(kLogTag, nullptr, kZLogWarn, "no window is created, failed.");
        helper.reset(new TLClipboardHelperX11());
    }
    return ZRef<ZObject>(helper.get());
}

ZResult TLClipboardHelperX11::createWithWindow(ZFakeWindow* window, const char* displayName,
                                               ZNotificationCenter* center, ZRef<TLClipboardHelperX11>& out) {
    ZRef<TLClipboardHelperX11> helper(new TLClipboardHelperX11());
    Native& native = *helper->m_native;
    ZLog(kLogTag, helper.get(), kZLogDebug, "initializing");
    const uint64_t handle = window ? window->windowHandle() : 0;
    if (!handle)
        return kZErrFail;
    native.display = ZX11OpenDisplay(displayName);
    if (!native.display)
        return kZErrFail;
    Display* display = native.display;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &native.fixesEventBase, &errorBase)) {
        ZLog(kLogTag, helper.get(), kZLogWarn, "the display has no XFixes.");
        return kZErrFail;
    }
    if (pipe2(native.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return kZErrFail;
    native.center.reset(center);
    native.owner = static_cast<Window>(handle);
    ZX11ErrorWatch watch(display);
    // An input-only window that is never mapped: the requestor of our reads.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    native.requestor = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                     CopyFromParent, CWEventMask, &attributes);
    native.clipboard = XInternAtom(display, "CLIPBOARD", False);
    native.targets = XInternAtom(display, "TARGETS", False);
    native.timestamp = XInternAtom(display, "TIMESTAMP", False);
    native.incr = XInternAtom(display, "INCR", False);
    native.utf8 = XInternAtom(display, "UTF8_STRING", False);
    native.text = XInternAtom(display, "TEXT", False);
    native.html = XInternAtom(display, "text/html", False);
    native.dataProperty = XInternAtom(display, "TL_CLIPBOARD_DATA", False);
    native.timeProperty = XInternAtom(display, "TL_CLIPBOARD_TIME", False);
    for (size_t i = 0; i < std::size(kServedTargets); ++i)
        native.served[i] = XInternAtom(display, kServedTargets[i].name, False);
    // Room for the request's own header below the server's limit.
    native.maxChunk = static_cast<uint64_t>(XMaxRequestSize(display)) * 4 - 1024;
    XSync(display, False);
    if (!native.requestor || watch.hadError())
        return kZErrFail;

    ZRef<ZThread> thread;
    ZResult started = ZThread::detachNewThread(
        thread, ZSelector::createWithMethod(helper.get(), &TLClipboardHelperX11::eventLoop), "TLClipboardHelper",
        /*registered=*/false);
    if (started.ok())
        started = thread->start();
    if (started.failed()) {
        ZLog(kLogTag, helper.get(), kZLogWarn, "failed to start the clipboard thread (%d).", started.code());
        return started;
    }
    helper->m_thread = thread;
    out = std::move(helper);
    return kZOK;
}

TLClipboardHelperX11::TLClipboardHelperX11() : m_native(std::make_unique<Native>()) {
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
}

TLClipboardHelperX11::~TLClipboardHelperX11() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    stop();
    Native& native = *m_native;
    if (native.display) {
        ZX11ErrorWatch watch(native.display);
        if (native.requestor)
            XDestroyWindow(native.display, native.requestor);
        XCloseDisplay(native.display);
    }
    for (int fd : native.wakePipe)
        if (fd >= 0)
            close(fd);
}

void* TLClipboardHelperX11::conformsTo(ZClassName name) {
    return ZConformsToChain<TLClipboardHelperX11, ZObject, MTLClipboardBridge>(this, name);
}

void TLClipboardHelperX11::stop() {
    Native& native = *m_native;
    native.isStopping.store(true);
    if (m_thread) {
        native.wake();
        ZResult joined = m_thread->join();
        if (joined.failed())
            ZLog(kLogTag, this, kZLogWarn, "failed to join the clipboard thread (%d).", joined.code());
        m_thread = nullptr;
    }
    std::lock_guard<std::mutex> guard(native.lock);
    if (!native.display)
        return;
    ZX11ErrorWatch watch(native.display);
    native.emptyLocked();
    native.transfers.clear();
    native.read.isFailed = native.read.isDone = true;
    native.readChanged.notify_all();
    XSync(native.display, False);
}

ZResult TLClipboardHelperX11::startListening() {
    Native& native = *m_native;
    std::lock_guard<std::mutex> guard(native.lock);
    if (!native.display || native.isStopping.load()) {
        ZLog(kLogTag, this, kZLogWarn, "no window is created, failed.");
        return kZErrFail;
    }
    if (!native.isListening) {
        // A new owner is a change; an owner that goes away leaves nothing
        // to read or to drop, so it is not reported.
        XFixesSelectSelectionInput(native.display, native.requestor, native.clipboard,
                                   XFixesSetSelectionOwnerNotifyMask);
        native.flushLocked();
        native.isListening = true;
    }
    return kZOK;
}

bool TLClipboardHelperX11::isListening() {
    std::lock_guard<std::mutex> guard(m_native->lock);
    return m_native->isListening;
}

void TLClipboardHelperX11::setPromiseDataSource(MSystemClipboardPromiseKeeperDataSource* source) {
    std::lock_guard<std::mutex> guard(m_native->lock);
    m_native->dataSource = source;
}

ZRef<ZArray> TLClipboardHelperX11::promiseTypes(ZArray* offered) {
    Native& native = *m_native;
    std::lock_guard<std::mutex> guard(native.lock);
    ZLog(kLogTag, this, kZLogDebug, "promising new content types.");
    if (!offered || offered->count() == 0) {
        ZLog(kLogTag, this, kZLogDebug, "no content types to promise.");
        return nullptr;
    }
    if (!native.replaceContentsLocked())
        return nullptr;
    ZRef<ZMutableArray> promised = ZMutableArray::array();
    if (!promised)
        return nullptr;
    // The first offered type of each slot's candidates is promised.
    static const std::vector<std::string> kCandidates[kSlotCount] = {
        {kTLClipboardTypeUTF8Text, kTLClipboardTypeUTF16Text},
        {kTLClipboardTypeRTF},
        {kTLClipboardTypePNG, kTLClipboardTypeJPEG, kTLClipboardTypeDIB, kTLClipboardTypeBMP},
    };
    // Images first, then text, then RTF.
    for (Slot slot : {kImageSlot, kTextSlot, kRTFSlot}) {
        for (const std::string& candidate : kCandidates[slot]) {
            bool isOffered = false;
            for (uint64_t i = 0; i < offered->count() && !isOffered; ++i) {
                auto* type = ZConformsTo<ZString>(offered->objectAtIndexUnretained(i));
                isOffered = type && type->UTF8String() && candidate == type->UTF8String();
            }
            if (!isOffered)
                continue;
            ZLog(kLogTag, this, kZLogDebug, "promising type [%s].", candidate.c_str());
            native.owned.promised[slot] = candidate;
            if (promised->addObject(ZString::stringWithUTF8String(candidate.c_str()).get()).failed())
                return nullptr;
            break;
        }
    }
    native.flushLocked();
    return ZRef<ZArray>(promised.get());
}

void TLClipboardHelperX11::cancelPromisesAndEmpty(bool wakeRenderer) {
    Native& native = *m_native;
    std::lock_guard<std::mutex> guard(native.lock);
    ZLog(kLogTag, this, kZLogDebug, "cancelling promises and emptying clipboard.");
    if (!native.display)
        return;
    // Without wakeRenderer a paste being fetched is left to its own time
    // out; emptying the clipboard ends it here all the same, since nothing
    // is left to answer it with.
    (void)wakeRenderer;
    native.emptyLocked();
}

namespace {

// Writes one snapshot type into the owned slot; the writers' results.
ZResult fillSlotLocked(TLClipboardHelperX11::Native& native, Slot slot, TLClipboard* clipboard,
                       const std::string& type) {
    if (!native.ownsSelection) {
        ZLog(kLogTag, nullptr, kZLogInfo, "clipboard isn't owned.");
        return kTLClipboardNotOwned;
    }
    ZRef<ZData> data;
    ZRef<ZData> png;
    switch (slot) {
        case kTextSlot: {
            ZLog(kLogTag, nullptr, kZLogDebug, "filling clipboard with string.");
            data = TLClipboardX11Data::textForClipboard(clipboard->string().get());
            if (!data) {
                ZLog(kLogTag, nullptr, kZLogInfo, "string is empty.");
                return kZErrFail;
            }
            break;
        }
        case kRTFSlot: {
            ZLog(kLogTag, nullptr, kZLogDebug, "filling clipboard with RTF.");
            ZRef<ZString> rtf = clipboard->rtfString();
            data = rtf ? rtf->dataUsingEncoding(kZStringEncodingUTF8) : nullptr;
            if (!data) {
                ZLog(kLogTag, nullptr, kZLogInfo, "rtf is empty.");
                return kZErrFail;
            }
            break;
        }
        case kImageSlot: {
            uint64_t length = 0;
            if (type == kTLClipboardTypeBMP) {
                ZLog(kLogTag, nullptr, kZLogDebug, "filling clipboard with bitmap.");
                ZRef<ZData> bmp = clipboard->bmp();
                if (!bmp) {
                    ZLog(kLogTag, nullptr, kZLogInfo, "bitmap is empty.");
                    return kZErrFail;
                }
                ZRef<ZData> dib;
                if (TLClipboardX11Data::dibFromImage(static_cast<const uint8_t*>(bmp->bytes()), bmp->length(),
                                                     /*isPNG=*/false, dib)
                        .failed()) {
                    ZLog(kLogTag, nullptr, kZLogInfo, "bitmap of %llu bytes does not read.",
                         static_cast<unsigned long long>(bmp->length()));
                    return kZErrFail;
                }
                data = dib;
                break;
            }
            ZLog(kLogTag, nullptr, kZLogDebug, "filling clipboard with DIB.");
            // A PNG from the viewer is pasted as it came, and decoded only
            // when a program asks for the image as BMP; a DIB that came with
            // it is the image instead.
            if (!clipboard->dataForType(ZString::constant(kTLClipboardTypeDIB).get()))
                png = clipboard->png();
            if (png) {
                native.owned.data[slot] = nullptr;
                native.owned.png = png;
                ZLog(kLogTag, nullptr, kZLogDebug, "clipboard holds a png of %llu bytes.",
                     static_cast<unsigned long long>(png->length()));
                return kZOK;
            }
            ZRef<ZData> dib = clipboard->dib();
            if (!dib) {
                ZLog(kLogTag, nullptr, kZLogInfo, "dib is empty.");
                return kZErrFail;
            }
            // Exactly the bytes the header accounts for, after checking that
            // the data holds them.
            if (TLClipboard::packedDIBLength(dib.get(), length).failed()) {
                ZLog(kLogTag, nullptr, kZLogInfo, "dib of %llu bytes does not read.",
                     static_cast<unsigned long long>(dib->length()));
                return kZErrFail;
            }
            data = length == dib->length() ? dib : ZData::dataWithBytes(dib->bytes(), length);
            break;
        }
        default:
            return kZErrFail;
    }
    if (!data)
        return kZErrFail;
    native.owned.data[slot] = data;
    if (slot == kImageSlot)
        native.owned.png = png;
    ZLog(kLogTag, nullptr, kZLogDebug, "clipboard holds %s of %llu bytes.", kSlotNames[slot],
         static_cast<unsigned long long>(data->length()));
    return kZOK;
}

}  // namespace

ZResult TLClipboardHelperX11::fillClipboard(TLClipboard* clipboard) {
    Native& native = *m_native;
    std::lock_guard<std::mutex> guard(native.lock);
    ZLog(kLogTag, this, kZLogDebug, "filling system clipboard with tl clipboard.");
    if (!native.askedType.empty()) {
        ZLog(kLogTag, this, kZLogInfo, "can't fill system clipboard while has pending content type [%s].",
             native.askedType.c_str());
        return kZErrFail;
    }
    if (!clipboard) {
        ZLog(kLogTag, this, kZLogInfo, "null clipboard.");
        return kTLClipboardNoSnapshot;
    }
    if (!native.replaceContentsLocked())
        return kZErrFail;
    ZResult result = kZOK;
    const bool hasDIB = clipboard->hasDIB() || clipboard->hasPNG() || clipboard->hasJPEG();
    const bool hasBMP = clipboard->bmp() != nullptr;
    struct Write {
        Slot slot;
        const char* type;
        bool isWanted;
    } writes[] = {
        {kTextSlot, kTLClipboardTypeUTF8Text, clipboard->hasString()},
        {kRTFSlot, kTLClipboardTypeRTF, clipboard->hasRTF()},
        {kImageSlot, hasDIB ? kTLClipboardTypeDIB : kTLClipboardTypeBMP, hasDIB || hasBMP},
    };
    for (const Write& write : writes) {
        if (!write.isWanted)
            continue;
        const ZResult written = fillSlotLocked(native, write.slot, clipboard, write.type);
        if (written.code() == kTLClipboardNotOwned) {
            result = kZErrFail;
            break;
        }
        // Other failures leave that type out and fill the rest.
    }
    native.flushLocked();
    return result;
}

ZResult TLClipboardHelperX11::fillPromisedType(TLClipboard* clipboard, ZString* type) {
    Native& native = *m_native;
    std::lock_guard<std::mutex> guard(native.lock);
    const std::string name = type && type->UTF8String() ? type->UTF8String() : "";
    if (!clipboard || name.empty())
        return kZErrFail;
    if (!native.askedType.empty() && native.askedType != name) {
        ZLog(kLogTag, this, kZLogInfo, "can't fill clipboard with content of type [%s], because system is waiting for [%s] type.",
             name.c_str(), native.askedType.c_str());
        return kZErrFail;
    }
    if (!native.display)
        return kZErrFail;
    Slot slot = kNoSlot;
    if (isTextType(name))
        slot = kTextSlot;
    else if (name == kTLClipboardTypeRTF)
        slot = kRTFSlot;
    else if (name == kTLClipboardTypePNG || name == kTLClipboardTypeDIB || name == kTLClipboardTypeJPEG ||
             name == kTLClipboardTypeBMP)
        slot = kImageSlot;
    const ZResult result = slot == kNoSlot ? ZResult(kZErrFail) : fillSlotLocked(native, slot, clipboard, name);
    // The fetch is over either way; the thread asks for the next paste.
    native.askedType.clear();
    if (result.ok())
        native.serveWaitingLocked();
    else if (slot != kNoSlot)
        native.refuseSlotLocked(slot);
    native.flushLocked();
    return result;
}

namespace {

using Native = TLClipboardHelperX11::Native;

// Another owner's data for the target, in read (format 8 unless asked
// otherwise); false when there is no owner, it refuses, or the read stalls.
bool readFromOwner(Native& native, Atom target, Native::Read& result) {
    std::lock_guard<std::mutex> serial(native.readSerializer);
    std::unique_lock<std::mutex> lock(native.lock);
    // The answer would come to this very thread, which would be waiting.
    if (std::this_thread::get_id() == native.threadID) {
        ZLog(kLogTag, nullptr, kZLogWarn, "can't read the clipboard on its own thread.");
        return false;
    }
    if (!native.display || native.isStopping.load())
        return false;
    native.read = Native::Read();
    native.read.isActive = true;
    native.read.target = target;
    native.read.deadline = monotonicNow() + kReadIdleSeconds;
    {
        ZX11ErrorWatch watch(native.display);
        XDeleteProperty(native.display, native.requestor, native.dataProperty);
        XConvertSelection(native.display, native.clipboard, target, native.dataProperty, native.requestor,
                          CurrentTime);
        native.flushLocked();
    }
    while (!native.read.isDone) {
        // The thread moves the deadline on with each step of the transfer.
        const double left = native.read.deadline - monotonicNow();
        if (left <= 0) {
            ZLog(kLogTag, nullptr, kZLogWarn, "reading the clipboard timed out.");
            native.read.isFailed = true;
            break;
        }
        native.readChanged.wait_for(lock, std::chrono::duration<double>(left));
    }
    result = std::move(native.read);
    native.read = Native::Read();
    return !result.isFailed;
}

// The data of the first of the targets the owner offers, with the kind it
// was read as; false when none reads.
bool readFirstFromOwner(Native& native, const std::vector<Atom>& offered, std::initializer_list<Atom> targets,
                        std::string& bytes, Kind& kind) {
    for (Atom target : targets) {
        if (std::find(offered.begin(), offered.end(), target) == offered.end())
            continue;
        Native::Read read;
        if (!readFromOwner(native, target, read) || read.format != 8)
            return false;
        kind = native.kindOfAtom(target);
        // TEXT comes back in the type the owner chose.
        if (target == native.text)
            kind = read.type == XA_STRING ? Kind::latin1Text : Kind::utf8Text;
        if (target == native.html)
            kind = Kind::html;
        bytes = std::move(read.bytes);
        return true;
    }
    return false;
}

// The targets another owner offers; empty when there is none.
std::vector<Atom> ownerTargets(Native& native) {
    std::vector<Atom> atoms;
    Native::Read read;
    if (!readFromOwner(native, native.targets, read) || read.format != 32)
        return atoms;
    const size_t count = read.bytes.size() / sizeof(long);
    for (size_t i = 0; i < count; ++i) {
        long atom = 0;
        std::memcpy(&atom, read.bytes.data() + i * sizeof(long), sizeof atom);
        atoms.push_back(static_cast<Atom>(atom));
    }
    return atoms;
}

Atom servedAtom(const Native& native, const char* name) {
    for (size_t i = 0; i < std::size(kServedTargets); ++i)
        if (std::strcmp(kServedTargets[i].name, name) == 0)
            return native.served[i];
    return None;
}

// The snapshot of what the helper window holds.
void copyOwnedLocked(Native& native, bool withData, TLClipboard* into) {
    const Native::Owned& owned = native.owned;
    if (owned.data[kRTFSlot] || !owned.promised[kRTFSlot].empty())
        (void)into->setRTFData(withData ? owned.data[kRTFSlot].get() : nullptr);  // a fresh snapshot takes it
    if (owned.data[kTextSlot] || !owned.promised[kTextSlot].empty()) {
        ZRef<ZString> text = withData && owned.data[kTextSlot]
                                 ? ZString::stringWithData(owned.data[kTextSlot].get(), kZStringEncodingUTF8)
                                 : nullptr;
        (void)into->setString(text.get());  // a fresh snapshot takes it
    }
    if (owned.hasData(kImageSlot) || !owned.promised[kImageSlot].empty()) {
        ZRef<ZData> png = withData ? native.bytesForKindLocked(Kind::png) : nullptr;
        (void)into->setPNG(png.get());  // a fresh snapshot takes it
    }
}

}  // namespace

ZRef<TLClipboard> TLClipboardHelperX11::copyClipboard(bool withData) {
    Native& native = *m_native;
    ZRef<TLClipboard> snapshot = TLClipboard::init();
    if (!snapshot)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(native.lock);
        if (!native.display)
            return snapshot;
        if (native.ownsSelection) {
            copyOwnedLocked(native, withData, snapshot.get());
            return snapshot;
        }
    }
    const std::vector<Atom> offered = ownerTargets(native);
    auto offers = [&](Atom atom) { return std::find(offered.begin(), offered.end(), atom) != offered.end(); };
    const Atom utf8 = native.utf8, latin1 = servedAtom(native, "STRING"), rtf = servedAtom(native, "text/rtf");
    const Atom png = servedAtom(native, "image/png"), bmp = servedAtom(native, "image/bmp");
    struct Reader {
        std::initializer_list<Atom> targets;
        const char* failure;
    } readers[] = {
        {{rtf}, "failed to fill rtf."},
        {{native.html}, "failed to fill html."},
        {{utf8, latin1, native.text}, "failed to fill text."},
        {{png, bmp}, "failed to fill dib."},
    };
    for (const Reader& reader : readers) {
        const bool isOffered = std::any_of(reader.targets.begin(), reader.targets.end(), offers);
        if (!isOffered)
            continue;
        ZResult result = kZOK;
        if (withData) {
            std::string bytes;
            Kind kind = Kind::none;
            result = readFirstFromOwner(native, offered, reader.targets, bytes, kind)
                         ? TLClipboardX11Data::readTarget(kind, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                          bytes.size(), snapshot.get())
                         : ZResult(kZErrFail);
        } else if (*reader.targets.begin() == rtf) {
            result = snapshot->setRTFString(nullptr);
        } else if (*reader.targets.begin() == native.html) {
            result = snapshot->setHTML(nullptr);
        } else if (*reader.targets.begin() == utf8) {
            result = snapshot->setString(nullptr);
        } else {
            result = snapshot->setPNG(nullptr);
        }
        if (result.failed())
            ZLog(kLogTag, this, kZLogInfo, "%s", reader.failure);
    }
    return snapshot;
}

ZRef<ZDictionary> TLClipboardHelperX11::dataForType(ZString* type) {
    Native& native = *m_native;
    const std::string name = type && type->UTF8String() ? type->UTF8String() : "";
    if (name.empty())
        return nullptr;
    const bool isText = isTextType(name);
    const bool isImage = name == kTLClipboardTypeDIB || name == kTLClipboardTypePNG || name == kTLClipboardTypeBMP;
    const bool isRTF = name == kTLClipboardTypeRTF;
    const bool isHTML = name == kTLClipboardTypeHTML;
    if (!isText && !isImage && !isRTF && !isHTML)
        return nullptr;
    // The slot's bytes as the clipboard holds them: text as UTF-8 with LF,
    // RTF, the HTML snapshot type or the packed DIB.
    ZRef<ZData> held;
    bool isOwned = false;
    {
        std::lock_guard<std::mutex> guard(native.lock);
        if (!native.display)
            return nullptr;
        if (native.ownsSelection) {
            isOwned = true;
            if (name == kTLClipboardTypePNG)
                held = native.bytesForKindLocked(Kind::png);
            else if (isImage)
                held = native.dibLocked();
            else if (!isHTML)
                held = native.owned.data[isText ? kTextSlot : kRTFSlot];
        }
    }
    if (!isOwned) {
        const std::vector<Atom> offered = ownerTargets(native);
        std::string bytes;
        Kind kind = Kind::none;
        ZRef<TLClipboard> scratch = TLClipboard::init();
        if (!scratch)
            return nullptr;
        if (isText && readFirstFromOwner(native, offered, {native.utf8, servedAtom(native, "STRING"), native.text},
                                         bytes, kind) &&
            TLClipboardX11Data::readTarget(kind, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                           scratch.get())
                .ok())
            held = TLClipboardX11Data::textForClipboard(scratch->string().get());
        else if (isRTF && readFirstFromOwner(native, offered, {servedAtom(native, "text/rtf")}, bytes, kind))
            held = ZData::dataWithBytes(bytes.data(), bytes.size());
        else if (isHTML && readFirstFromOwner(native, offered, {native.html}, bytes, kind) &&
                 TLClipboardX11Data::readHTML(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                              scratch.get())
                     .ok())
            held = scratch->html();
        else if (isImage && readFirstFromOwner(native, offered,
                                               {servedAtom(native, "image/png"), servedAtom(native, "image/bmp")},
                                               bytes, kind) &&
                 TLClipboardX11Data::dibFromImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                  kind == Kind::png, held)
                     .failed())
            held = nullptr;
        if (held && name == kTLClipboardTypePNG) {
            ZRef<ZData> converted;
            held = TLClipboard::dibAsPNG(held.get(), converted).ok() ? converted : nullptr;
        }
    }
    if (held && name == kTLClipboardTypeBMP) {
        ZRef<ZData> bmp;
        held = TLClipboard::dibAsBMP(held.get(), bmp).ok() ? bmp : nullptr;
    }
    if (held && name == kTLClipboardTypeUTF16Text) {
        ZRef<ZString> text = ZString::stringWithData(held.get(), kZStringEncodingUTF8);
        held = text ? text->dataUsingEncoding(kZStringEncodingUTF16LE) : nullptr;
    }
    if (!held)
        return nullptr;
    ZRef<ZDictionary> entry =
        ZDictionary::dictionaryWithObjectForKey(held.get(), ZString::constant(kTLClipboardDataKey).get());
    return entry ? ZDictionary::dictionaryWithObjectForKey(entry.get(), type) : nullptr;
}

namespace {

// What the thread does with its lock released, in order.
struct Callout {
    bool isAsk;        // ask the data source for askedType; else post the change
    std::string type;  // the type asked for
};

void handleRequestLocked(Native& native, const XSelectionRequestEvent& request) {
    Display* display = native.display;
    // Requestors of old leave the property out: the target names it then.
    const Atom property = request.property == None ? request.target : request.property;
    ZX11ErrorWatch watch(display);
    if (request.selection != native.clipboard || request.owner != native.owner || !native.ownsSelection ||
        (request.time != CurrentTime && request.time < native.ownedSince)) {
        native.notifyLocked(request.requestor, request.target, None, request.time);
        return;
    }
    const Native::Owned& owned = native.owned;
    if (request.target == native.targets) {
        std::vector<long> atoms = {static_cast<long>(native.targets), static_cast<long>(native.timestamp)};
        for (size_t i = 0; i < std::size(kServedTargets); ++i) {
            const Slot slot = slotOfKind(kServedTargets[i].kind);
            if (owned.hasData(slot) || !owned.promised[slot].empty())
                atoms.push_back(static_cast<long>(native.served[i]));
        }
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        native.notifyLocked(request.requestor, request.target, property, request.time);
        return;
    }
    if (request.target == native.timestamp) {
        const long since = static_cast<long>(native.ownedSince);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&since), 1);
        native.notifyLocked(request.requestor, request.target, property, request.time);
        return;
    }
    const Kind kind = native.kindOfAtom(request.target);
    const Slot slot = slotOfKind(kind);
    if (slot == kNoSlot) {
        native.notifyLocked(request.requestor, request.target, None, request.time);
        return;
    }
    ZLog(kLogTag, nullptr, kZLogDebug, "system requests data for format [%s].", kSlotNames[slot]);
    if (owned.hasData(slot)) {
        ZRef<ZData> bytes = native.bytesForKindLocked(kind);
        if (!bytes) {
            native.notifyLocked(request.requestor, request.target, None, request.time);
            return;
        }
        native.sendLocked(request.requestor, request.target, property, request.time,
                          request.target == native.text ? native.utf8 : request.target, bytes.get());
        return;
    }
    if (owned.promised[slot].empty()) {
        ZLog(kLogTag, nullptr, kZLogDebug, "\tcan't deliver.");
        native.notifyLocked(request.requestor, request.target, None, request.time);
        return;
    }
    // Kept pending until the data comes, at most kPromiseWaitSeconds.
    native.waiting.push_back({request.requestor, request.target, property, request.time, slot,
                              monotonicNow() + TLClipboardHelperX11::kPromiseWaitSeconds});
}

// The next step of a transfer to a requestor, once it deleted the last.
void continueTransferLocked(Native& native, const XPropertyEvent& event) {
    auto transfer = std::find_if(native.transfers.begin(), native.transfers.end(), [&](const Native::Transfer& t) {
        return t.requestor == event.window && t.property == event.atom;
    });
    if (transfer == native.transfers.end())
        return;
    ZX11ErrorWatch watch(native.display);
    const uint64_t left = transfer->data->length() - transfer->offset;
    const uint64_t step = std::min(left, native.maxChunk);
    // The last step is empty: it tells the requestor the data is complete.
    XChangeProperty(native.display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                    static_cast<const unsigned char*>(transfer->data->bytes()) + transfer->offset,
                    static_cast<int>(step));
    transfer->offset += step;
    transfer->deadline = monotonicNow() + kSendIdleSeconds;
    if (step == 0 || watch.hadError()) {
        const Window requestor = transfer->requestor;
        native.transfers.erase(transfer);
        native.stopTransfersTo(requestor);
    }
}

// The owner's answer to our read, or the next step of its transfer.
void continueReadLocked(Native& native, bool isAnswer, Atom answerProperty) {
    Native::Read& read = native.read;
    if (isAnswer && answerProperty == None) {
        read.isFailed = read.isDone = true;
        return;
    }
    Atom type = None;
    int format = 0;
    std::string bytes;
    // Deleting the property asks the owner for the next step.
    if (!native.readPropertyLocked(native.requestor, native.dataProperty, /*shouldDelete=*/true, type, format,
                                   bytes)) {
        read.isFailed = read.isDone = true;
        return;
    }
    if (isAnswer && type == native.incr) {
        // The total is a 32-bit lower bound, and owners may leave it out.
        uint64_t total = 0;
        if (format == 32 && bytes.size() >= sizeof(long)) {
            long value = 0;
            std::memcpy(&value, bytes.data(), sizeof value);
            total = static_cast<uint32_t>(value);
        }
        // The announced total is checked before anything is reserved.
        if (total > TLClipboardX11Data::kMaxTransferBytes) {
            ZLog(kLogTag, nullptr, kZLogWarn, "refusing a transfer of %llu bytes.", static_cast<unsigned long long>(total));
            read.isFailed = read.isDone = true;
            return;
        }
        read.isIncremental = true;
        read.bytes.reserve(static_cast<size_t>(total));
        read.deadline = monotonicNow() + kReadIdleSeconds;
        return;
    }
    read.type = type;
    read.format = format;
    if (!isAnswer && bytes.empty()) {
        read.isDone = true;
        return;
    }
    // What came so far and this step together stay under the cap.
    if (bytes.size() > TLClipboardX11Data::kMaxTransferBytes - read.bytes.size()) {
        ZLog(kLogTag, nullptr, kZLogWarn, "refusing a transfer above %llu bytes.",
             static_cast<unsigned long long>(TLClipboardX11Data::kMaxTransferBytes));
        read.isFailed = read.isDone = true;
        return;
    }
    read.bytes += bytes;
    read.deadline = monotonicNow() + kReadIdleSeconds;
    if (isAnswer)
        read.isDone = true;
}

void handleEventLocked(Native& native, XEvent& event, std::vector<Callout>& callouts) {
    Display* display = native.display;
    if (event.type == native.fixesEventBase + XFixesSelectionNotify) {
        const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (change.selection != native.clipboard)
            return;
        const bool isOurs = change.subtype == XFixesSetSelectionOwnerNotify &&
                            (change.owner == native.owner || (change.owner == None && native.ownEmptiesUnseen > 0));
        if (isOurs) {
            if (change.owner == None)
                --native.ownEmptiesUnseen;
            ZLog(kLogTag, nullptr, kZLogDebug, "skipping clipboard update.");
            return;
        }
        ZLog(kLogTag, nullptr, kZLogDebug, "clipboard updated.");
        callouts.push_back({false, {}});
        return;
    }
    switch (event.type) {
        case SelectionClear:
            if (event.xselectionclear.selection == native.clipboard && native.ownsSelection &&
                XGetSelectionOwner(display, native.clipboard) != native.owner) {
                // Another program took the clipboard: what we held is gone.
                ZLog(kLogTag, nullptr, kZLogDebug, "system requests all promised data.");
                ZLog(kLogTag, nullptr, kZLogDebug, "\temptying clipboard.");
                native.refuseWaitingLocked();
                native.owned.clear();
                native.ownsSelection = false;
            }
            return;
        case SelectionRequest:
            handleRequestLocked(native, event.xselectionrequest);
            return;
        case SelectionNotify:
            if (event.xselection.requestor == native.requestor && native.read.isActive && !native.read.isDone &&
                !native.read.isIncremental && event.xselection.target == native.read.target) {
                continueReadLocked(native, /*isAnswer=*/true, event.xselection.property);
                native.readChanged.notify_all();
            }
            return;
        case PropertyNotify:
            if (event.xproperty.state == PropertyDelete) {
                continueTransferLocked(native, event.xproperty);
            } else if (event.xproperty.window == native.requestor && event.xproperty.atom == native.dataProperty &&
                       native.read.isActive && native.read.isIncremental && !native.read.isDone) {
                continueReadLocked(native, /*isAnswer=*/false, None);
                native.readChanged.notify_all();
            }
            return;
        default:
            return;
    }
}

// Refuses the pastes whose time ran out and drops stalled transfers;
// answers the earliest deadline left (0 for none).
double expireLocked(Native& native, double now) {
    double next = 0;
    auto earliest = [&](double deadline) { next = next == 0 ? deadline : std::min(next, deadline); };
    ZX11ErrorWatch watch(native.display);
    for (auto it = native.waiting.begin(); it != native.waiting.end();) {
        if (it->deadline > now) {
            earliest(it->deadline);
            ++it;
            continue;
        }
        ZLog(kLogTag, nullptr, kZLogInfo, "promise keeping failed.");
        native.refuseLocked(*it);
        const Slot slot = it->slot;
        it = native.waiting.erase(it);
        // The fetch is given up once nobody waits for it any more.
        if (!native.askedType.empty() &&
            std::none_of(native.waiting.begin(), native.waiting.end(),
                         [&](const Native::Request& r) { return r.slot == slot; }))
            native.askedType.clear();
    }
    for (auto it = native.transfers.begin(); it != native.transfers.end();) {
        if (it->deadline > now) {
            earliest(it->deadline);
            ++it;
            continue;
        }
        ZLog(kLogTag, nullptr, kZLogInfo, "a requestor stopped reading; transfer dropped.");
        const Window requestor = it->requestor;
        it = native.transfers.erase(it);
        native.stopTransfersTo(requestor);
    }
    return next;
}

// Starts fetching the next waiting paste when none is being fetched.
void advanceLocked(Native& native, std::vector<Callout>& callouts) {
    while (native.askedType.empty() && !native.waiting.empty()) {
        const Native::Request& head = native.waiting.front();
        if (native.owned.hasData(head.slot)) {
            native.serveWaitingLocked();
            continue;
        }
        if (native.owned.promised[head.slot].empty()) {
            ZX11ErrorWatch watch(native.display);
            native.refuseLocked(head);
            native.waiting.pop_front();
            continue;
        }
        native.askedType = native.owned.promised[head.slot];
        callouts.push_back({true, native.askedType});
    }
}

}  // namespace

void TLClipboardHelperX11::eventLoop() {
    Native& native = *m_native;
    {
        std::lock_guard<std::mutex> guard(native.lock);
        native.threadID = std::this_thread::get_id();
    }
    std::vector<Callout> callouts;
    while (!native.isStopping.load()) {
        double deadline = 0;
        {
            std::lock_guard<std::mutex> guard(native.lock);
            ZX11ErrorWatch watch(native.display);
            while (XPending(native.display) > 0) {
                XEvent event{};
                XNextEvent(native.display, &event);
                handleEventLocked(native, event, callouts);
            }
            deadline = expireLocked(native, monotonicNow());
            advanceLocked(native, callouts);
            XFlush(native.display);
        }
        const bool hadCallouts = !callouts.empty();
        for (const Callout& callout : callouts) {
            if (!callout.isAsk) {
                ZRef<ZNotificationCenter> center;
                {
                    std::lock_guard<std::mutex> guard(native.lock);
                    center = native.center;
                }
                if (center)
                    center->postNotificationName(ZString::constant(kTLLocalPasteboardModified).get(),
                                                 ZNull::null().get(), nullptr);
                continue;
            }
            MSystemClipboardPromiseKeeperDataSource* source = nullptr;
            {
                std::lock_guard<std::mutex> guard(native.lock);
                source = native.dataSource;
            }
            const bool isAsked =
                source && source->systemRequestsPromisedType(ZString::stringWithUTF8String(callout.type.c_str()).get());
            std::lock_guard<std::mutex> guard(native.lock);
            if (!isAsked && native.askedType == callout.type) {
                // Nobody will send the data: the pastes get nothing.
                ZLog(kLogTag, this, kZLogInfo, "\tcan't deliver.");
                for (Slot slot : {kTextSlot, kRTFSlot, kImageSlot})
                    if (native.owned.promised[slot] == callout.type)
                        native.refuseSlotLocked(slot);
                native.askedType.clear();
                XFlush(native.display);
            }
        }
        callouts.clear();
        if (hadCallouts)
            continue;  // look at what the calls changed before waiting
        {
            // Xlib reads the socket whenever it writes or waits (this
            // thread's own flushes too): events it already read would
            // never wake the poll below.
            std::lock_guard<std::mutex> guard(native.lock);
            if (XEventsQueued(native.display, QueuedAlready) > 0)
                continue;
        }
        const double left = deadline == 0 ? -1 : deadline - monotonicNow();
        const int timeout = left < 0 && deadline != 0 ? 0 : deadline == 0 ? -1 : static_cast<int>(left * 1000) + 1;
        pollfd fds[2] = {{ConnectionNumber(native.display), POLLIN, 0}, {native.wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            while (read(native.wakePipe[0], buffer, sizeof buffer) > 0) {
            }
        }
    }
}
