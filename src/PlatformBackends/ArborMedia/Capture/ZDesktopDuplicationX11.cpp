#include "PlatformBackends/ArborMedia/Capture/ZDesktopDuplicationX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Input/ZCursorImage.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZDesktopDuplicationX11);
Z_REGISTER_IMPLEMENTATION(ZDesktopDuplicationX11, ZDesktopDuplication, &ZDesktopDuplicationX11::create, 0);

namespace {

constexpr const char* kLogTag = "DuplicationManager";
// A drawing goes on for a moment after its first damage (an image too large
// for one request arrives in parts): damage that follows within the quiet
// time belongs to the same update, gathered for at most one refresh.
constexpr int64_t kQuietMicroseconds = 2000;
constexpr int64_t kUpdateMicroseconds = 16667;

bool hasExtensions(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    return XDamageQueryExtension(display, &event, &error) && XFixesQueryExtension(display, &event, &error) &&
           XShmQueryVersion(display, &major, &minor, &pixmaps);
}

ZIntRect intersect(ZIntRect a, ZIntRect b) {
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0)
        return ZIntRect{};
    return ZMakeIntRect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

namespace {

// The memory of one XShm image, mapped until the last holder lets it go:
// frames hand it out so that their pixels can be kept without a copy.
class ZDDX11ShmPixels : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit ZDDX11ShmPixels(char* address) : m_address(address) {}

private:
    ~ZDDX11ShmPixels() override {
        if (m_address && m_address != reinterpret_cast<char*>(-1))
            shmdt(m_address);
    }
    char* m_address;
};
Z_DEFINE_CLASS_NAME(ZDDX11ShmPixels);

}  // namespace

struct ZDesktopDuplicationX11::Native {
    // One image the display is read into, shared with the X server.
    struct Image {
        XImage* image = nullptr;
        XShmSegmentInfo segment{};
        bool isAttached = false;
        ZRef<ZDDX11ShmPixels> pixels;  // the mapping; retained elsewhere while a frame's pixels are kept
    };
    // A kept frame holds one image and the next read goes into another; a
    // third covers a frame kept a little longer.
    static constexpr size_t kMaxImages = 3;

    Display* display = nullptr;
    Damage damage = 0;
    XserverRegion parts = 0;
    int damageEventBase = 0;
    int fixesEventBase = -1;  // cursor changes; -1: not selected
    int inputOpcode = -1;     // XInput 2 raw motion; -1: not selected
    int randrEventBase = -1;  // screen size changes; -1: not selected
    ZIntRect rect;  // the display's rectangle on the root window
    int rootWidth = 0, rootHeight = 0;
    // Each image's segment record is where Xlib finds the segment: it stays
    // at one address.
    std::vector<std::unique_ptr<Image>> images;
    int current = -1;  // the image that holds the display as last read; -1: none
    int wakeFd = -1;  // written by stopDuplication to end a wait
    std::function<void()> damageTaken;  // see setDamageTakenHook
    std::atomic<bool> isStopped{false};
    unsigned long cursorSerial = 0;
    bool hasCursor = false;

    ~Native() {
        dropImages();
        if (display) {
            if (parts)
                XFixesDestroyRegion(display, parts);
            if (damage)
                XDamageDestroy(display, damage);
            XCloseDisplay(display);
        }
        if (wakeFd >= 0)
            close(wakeFd);
    }

    void dropImage(Image& made) {
        if (made.isAttached && display) {
            ZX11ErrorWatch watch(display);
            XShmDetach(display, &made.segment);
            XSync(display, False);
        }
        made.isAttached = false;
        if (made.image) {
            made.image->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(made.image);
            made.image = nullptr;
        }
        // The memory goes once no kept frame holds it.
        made.pixels = nullptr;
        made.segment = XShmSegmentInfo{};
    }

    void dropImages() {
        current = -1;
        for (std::unique_ptr<Image>& made : images)
            dropImage(*made);
        images.clear();
    }

    // A new image of the display's size attached to the server, appended to
    // images; false when it cannot be made.
    bool makeImage() {
        if (images.size() >= kMaxImages)
            return false;
        auto owned = std::make_unique<Image>();
        Image& made = *owned;
        auto fail = [&] {
            dropImage(made);
            return false;
        };
        const int screen = DefaultScreen(display);
        made.image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                     nullptr, &made.segment, static_cast<unsigned>(rect.width),
                                     static_cast<unsigned>(rect.height));
        if (!made.image || made.image->bits_per_pixel != 32 || made.image->byte_order != LSBFirst)
            return fail();
        const size_t size = static_cast<size_t>(made.image->bytes_per_line) * static_cast<size_t>(rect.height);
        made.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (made.segment.shmid < 0)
            return fail();
        made.segment.shmaddr = static_cast<char*>(shmat(made.segment.shmid, nullptr, 0));
        // Removed once both sides detach, even if the process dies.
        shmctl(made.segment.shmid, IPC_RMID, nullptr);
        if (made.segment.shmaddr == reinterpret_cast<char*>(-1))
            return fail();
        made.pixels = ZRef<ZDDX11ShmPixels>(new ZDDX11ShmPixels(made.segment.shmaddr));
        made.image->data = made.segment.shmaddr;
        made.segment.readOnly = False;
        ZX11ErrorWatch watch(display);
        made.isAttached = XShmAttach(display, &made.segment) && (XSync(display, False), !watch.hadError());
        if (!made.isAttached)
            return fail();
        images.push_back(std::move(owned));
        return true;
    }

    // The image the next read goes into: one whose pixels no kept frame
    // holds (a new one while fewer than the most exist); -1 when none.
    int freeImage() {
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i]->pixels->retainCount() == 1)
                return static_cast<int>(i);
        if (!makeImage())
            return -1;
        return static_cast<int>(images.size()) - 1;
    }

    // The root's size now; false when the connection cannot tell.
    bool rootSize(int& width, int& height) {
        XWindowAttributes attributes{};
        ZX11ErrorWatch watch(display);
        if (!XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) || watch.hadError())
            return false;
        width = attributes.width;
        height = attributes.height;
        return true;
    }

    ZResult grab(ZDDFrame& frame) {
        int width = 0, height = 0;
        if (!rootSize(width, height))
            return kZErrFail;
        // The kept image has the old size: the display changed under us.
        if (width != rootWidth || height != rootHeight)
            return kZErrNotReady;
        // Never into pixels a kept frame still shows.
        const int target = freeImage();
        if (target < 0)
            return kZErrFail;
        if (target == current)
            current = -1;  // overwritten from here on
        ZX11ErrorWatch watch(display);
        if (!XShmGetImage(display, DefaultRootWindow(display), images[static_cast<size_t>(target)]->image,
                          static_cast<int>(rect.x), static_cast<int>(rect.y), AllPlanes) ||
            watch.hadError()) {
            // The size may have changed between the two requests.
            if (rootSize(width, height) && (width != rootWidth || height != rootHeight))
                return kZErrNotReady;
            return kZErrFail;
        }
        current = target;
        keptImage(frame);
        return kZOK;
    }

    // The kept image as a frame.
    void keptImage(ZDDFrame& frame) const {
        const Image& kept = *images[static_cast<size_t>(current)];
        frame.pixels = reinterpret_cast<const uint8_t*>(kept.image->data);
        frame.bytesPerRow = kept.image->bytes_per_line;
        frame.pixelHolder = ZRef<ZObject>(kept.pixels.get());
        frame.width = static_cast<int32_t>(rect.width);
        frame.height = static_cast<int32_t>(rect.height);
        frame.isNewImage = true;
    }

    // After a screen change: kZErrNotReady when the root's size is no
    // longer the kept image's, kZErrFail when it cannot be read.
    ZResult checkRootSize() {
        int width = 0, height = 0;
        if (!rootSize(width, height))
            return kZErrFail;
        return width != rootWidth || height != rootHeight ? ZResult(kZErrNotReady) : ZResult(kZOK);
    }

    // Waits up to the microseconds (0: only what has come) for the server
    // to send something and reads it; hasEvents is false when nothing came.
    // isDrained: the queue was read empty just before, with no request
    // since, so the connection need not be read again before the wait.
    // Fails once stopped or when the connection broke.
    ZResult awaitEvents(int64_t microseconds, bool& hasEvents, bool isDrained = false) {
        hasEvents = true;
        // Requests read the socket too: what they queued would never wake
        // the poll.
        if (XEventsQueued(display, isDrained ? QueuedAlready : QueuedAfterFlush) > 0)
            return kZOK;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const timespec limit{static_cast<time_t>(microseconds / 1000000),
                             static_cast<long>(microseconds % 1000000) * 1000};
        const int ready = ppoll(fds, 2, &limit, nullptr);
        if (isStopped)
            return kZErrFail;
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
            return kZErrFail;
        hasEvents = ready > 0;
        if (hasEvents)
            XEventsQueued(display, QueuedAfterReading);
        return kZOK;
    }

    // What the queued events reported.
    struct News {
        bool isDamaged = false;
        bool isPointerChanged = false;  // moved, or a new cursor shape
        bool isScreenChanged = false;
    };

    // Reads the queued events.
    News drainEvents() {
        News news;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEventBase + XDamageNotify) {
                news.isDamaged = true;
            } else if (fixesEventBase >= 0 && event.type == fixesEventBase + XFixesCursorNotify) {
                news.isPointerChanged = true;
            } else if (randrEventBase >= 0 && event.type == randrEventBase + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                news.isScreenChanged = true;
            } else if (event.type == GenericEvent && event.xcookie.extension == inputOpcode &&
                       event.xcookie.evtype == XI_RawMotion) {
                news.isPointerChanged = true;
            }
        }
        return news;
    }

    // Asks for cursor changes, raw pointer motion and screen changes on the
    // root; what the server lacks is left out (pointer news then comes with
    // damage only).
    void selectPointerAndScreenEvents() {
        const Window root = DefaultRootWindow(display);
        int error = 0;
        if (XFixesQueryExtension(display, &fixesEventBase, &error))
            XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
        else
            fixesEventBase = -1;
        int event = 0, major = 2, minor = 0;
        if (XQueryExtension(display, "XInputExtension", &inputOpcode, &event, &error) &&
            XIQueryVersion(display, &major, &minor) == Success) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
            XISelectEvents(display, root, &mask, 1);
        } else {
            inputOpcode = -1;
        }
        if (XRRQueryExtension(display, &randrEventBase, &error))
            XRRSelectInput(display, root, RRScreenChangeNotifyMask);
        else
            randrEventBase = -1;
    }

    // Takes the whole damage and keeps what falls on the display, in display
    // coordinates.
    void takeDamage(std::vector<ZIntRect>& rects) {
        XDamageSubtract(display, damage, None, parts);
        int count = 0;
        XRectangle* boxes = XFixesFetchRegion(display, parts, &count);
        for (int i = 0; i < count; ++i) {
            const ZIntRect box = intersect(ZMakeIntRect(boxes[i].x, boxes[i].y, boxes[i].width, boxes[i].height), rect);
            if (box.width > 0)
                rects.push_back(ZMakeIntRect(box.x - rect.x, box.y - rect.y, box.width, box.height));
        }
        if (boxes)
            XFree(boxes);
    }
};

ZRef<ZObject> ZDesktopDuplicationX11::create() {
    ZRef<ZDesktopDuplicationX11> duplication(new ZDesktopDuplicationX11());
    return ZRef<ZObject>(duplication.get());
}

ZDesktopDuplicationX11::ZDesktopDuplicationX11() : m_native(std::make_unique<Native>()) {
    m_native->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ZDesktopDuplicationX11::~ZDesktopDuplicationX11() = default;

void* ZDesktopDuplicationX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDesktopDuplicationX11, ZDesktopDuplication>(this, name);
}

bool ZDesktopDuplicationX11::isAvailable() {
    if (m_native->display)
        return hasExtensions(m_native->display);
    Display* display = ZX11OpenDisplay(nullptr);
    if (!display)
        return false;
    const bool isAvailable = hasExtensions(display);
    XCloseDisplay(display);
    return isAvailable;
}

ZResult ZDesktopDuplicationX11::initDuplication(ZIntRect displayRect) {
    Native& native = *m_native;
    ZLog(kLogTag, this, kZLogInfo, "initializing duplication.");
    if (native.display || native.wakeFd < 0 || displayRect.width <= 0 || displayRect.height <= 0 ||
        displayRect.width > 32767 || displayRect.height > 32767)
        return kZErrFail;
    native.display = ZX11OpenDisplay(nullptr);
    if (!native.display)
        return kZErrFail;
    int error = 0;
    if (!hasExtensions(native.display) || !XDamageQueryExtension(native.display, &native.damageEventBase, &error)) {
        ZLog(kLogTag, this, kZLogWarn, "the display lacks DAMAGE, MIT-SHM or XFIXES.");
        return kZErrFail;
    }
    native.rect = displayRect;
    if (!native.rootSize(native.rootWidth, native.rootHeight) ||
        intersect(displayRect, ZMakeIntRect(0, 0, native.rootWidth, native.rootHeight)) != displayRect) {
        ZLog(kLogTag, this, kZLogWarn, "failed to enum output with the display's rectangle.");
        return kZErrFail;
    }
    ZX11ErrorWatch watch(native.display);
    native.selectPointerAndScreenEvents();
    native.damage = XDamageCreate(native.display, DefaultRootWindow(native.display), XDamageReportNonEmpty);
    native.parts = XFixesCreateRegion(native.display, nullptr, 0);
    XSync(native.display, False);
    if (watch.hadError() || !native.damage || !native.parts || !native.makeImage()) {
        ZLog(kLogTag, this, kZLogWarn, "failed to duplicate output with error [0x%x].", watch.lastErrorCode());
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZDesktopDuplicationX11::acquireFrame(int32_t timeoutMs, ZDDFrame& frame, bool& isTimedOut) {
    Native& native = *m_native;
    isTimedOut = false;
    frame = ZDDFrame{};
    if (!native.display || native.isStopped)
        return kZErrFail;
    const int64_t deadline = ZMonotonicMicroseconds() + int64_t{timeoutMs} * 1000;
    bool hasEvents = true;  // the first pass reads whatever is queued
    for (;;) {
        // A wait that saw nothing come left nothing to read.
        const Native::News news = hasEvents ? native.drainEvents() : Native::News{};
        // The kept image has the old size: the display changed under us.
        if (news.isScreenChanged)
            Z_RETURN_IF_FAILED(native.checkRootSize());
        if (news.isDamaged) {
            native.takeDamage(frame.dirtyRects);
            if (!frame.dirtyRects.empty()) {
                // As a composed frame holds a whole update, the sample holds
                // the rest of the drawing too, not its first part only.
                if (ZResult gathered = gatherUpdate(frame); gathered.failed())
                    return gathered;
                break;
            }
        }
        // Only the pointer changed: a frame without an image.
        if (news.isPointerChanged)
            return kZOK;
        const int64_t left = deadline - ZMonotonicMicroseconds();
        if (left <= 0) {
            isTimedOut = true;
            return kZOK;
        }
        // Without damage nothing was asked of the server since the queue
        // was found empty.
        Z_RETURN_IF_FAILED(native.awaitEvents(left, hasEvents, !news.isDamaged && !news.isScreenChanged));
    }
    std::vector<ZIntRect> rects = std::move(frame.dirtyRects);
    const ZResult result = native.grab(frame);
    frame.dirtyRects = std::move(rects);
    return result;
}

ZResult ZDesktopDuplicationX11::gatherUpdate(ZDDFrame& frame) {
    Native& native = *m_native;
    const int64_t start = ZMonotonicMicroseconds();
    const int64_t end = start + kUpdateMicroseconds;
    // Only damage keeps the update open: a pointer moving meanwhile does not.
    int64_t quietEnd = start + kQuietMicroseconds;
    bool isGathered = false;
    for (;;) {
        if (native.damageTaken)
            native.damageTaken();
        const int64_t now = ZMonotonicMicroseconds();
        if (now >= end)
            break;
        // Past the quiet time, what has come already is still looked at.
        bool hasEvents = false;
        Z_RETURN_IF_FAILED(native.awaitEvents(std::max<int64_t>(0, quietEnd - now), hasEvents));
        if (!hasEvents)
            break;  // quiet: the update is whole
        const Native::News news = native.drainEvents();
        if (news.isScreenChanged)
            Z_RETURN_IF_FAILED(native.checkRootSize());
        if (news.isDamaged) {
            native.takeDamage(frame.dirtyRects);
            isGathered = true;
            quietEnd = ZMonotonicMicroseconds() + kQuietMicroseconds;
        } else if (ZMonotonicMicroseconds() >= quietEnd) {
            break;  // only the pointer spoke since: the update is whole
        }
    }
    if (!isGathered)
        return kZOK;
    // The parts taken one after another may overlap: the sample gets their
    // union, as separate rectangles.
    ZRef<ZRegion> region = ZRegion::region();
    for (const ZIntRect& rect : frame.dirtyRects)
        if (region->unionRect(rect).failed())
            return kZErrFail;
    frame.dirtyRects.clear();
    for (uint64_t i = 0; i < region->rectCount(); ++i)
        frame.dirtyRects.push_back(region->rectAtIndex(i));
    return kZOK;
}

void ZDesktopDuplicationX11::setDamageTakenHook(std::function<void()> hook) {
    m_native->damageTaken = std::move(hook);
}

ZResult ZDesktopDuplicationX11::grabFrame(ZDDFrame& frame) {
    Native& native = *m_native;
    frame = ZDDFrame{};
    if (!native.display || native.isStopped)
        return kZErrFail;
    // Every drawing since the last read would have sent damage (or another
    // event, such as a size change): with nothing come, the display is still
    // the kept image. Whatever came stays queued for the next wait.
    if (native.current >= 0 && XEventsQueued(native.display, QueuedAfterFlush) == 0) {
        native.keptImage(frame);
        frame.isUnchanged = true;
        return kZOK;
    }
    return native.grab(frame);
}

ZResult ZDesktopDuplicationX11::releaseFrame() { return m_native->display ? ZResult(kZOK) : ZResult(kZErrFail); }

ZResult ZDesktopDuplicationX11::pointerShape(ZDDPointerInfo& info, bool& isShapeUpdated, bool& isPositionUpdated) {
    Native& native = *m_native;
    isShapeUpdated = false;
    isPositionUpdated = false;
    if (!native.display || native.isStopped)
        return kZErrFail;
    ZX11ErrorWatch watch(native.display);
    XFixesCursorImage* cursor = XFixesGetCursorImage(native.display);
    if (!cursor || watch.hadError()) {
        if (cursor)
            XFree(cursor);
        return kZErrFail;
    }
    const int32_t x = cursor->x, y = cursor->y;
    if (!native.hasCursor || x != info.x || y != info.y) {
        info.x = x;
        info.y = y;
        info.isVisible = true;  // XFixes does not say when the pointer is hidden
        isPositionUpdated = true;
    }
    if (!native.hasCursor || cursor->cursor_serial != native.cursorSerial) {
        native.cursorSerial = cursor->cursor_serial;
        const int32_t width = cursor->width, height = cursor->height;
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // XFixes hands out premultiplied 0xAARRGGBB in longs; the shape wants
        // the bytes B, G, R, A with the colour divided back by alpha, as the
        // system cursor monitor gives it. A cursor too large for a cursor
        // image keeps the shape before it.
        ZRef<ZBitmapGeneric> straight =
            count > 0 ? ZCursorImage::bitmapFromPremultipliedARGB(cursor->pixels, count, ZIntSize{width, height})
                      : ZRef<ZBitmapGeneric>();
        if (straight || count == 0) {
            info.type = kZDDPointerShapeColor;
            info.width = width;
            info.height = height;
            info.pitch = width * 4;
            info.hotspot = ZIntPoint{cursor->xhot, cursor->yhot};
            info.shape.assign(count * 4, 0);
            for (int32_t row = 0; straight && row < height; ++row) {
                const uint8_t* in = straight->rowAddress(row);
                uint8_t* out = info.shape.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
                for (int32_t x = 0; x < width; ++x, in += 4, out += 4) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = in[3];
                }
            }
            isShapeUpdated = true;
        }
    }
    native.hasCursor = true;
    XFree(cursor);
    return kZOK;
}

void ZDesktopDuplicationX11::stopDuplication() {
    Native& native = *m_native;
    native.isStopped = true;
    const uint64_t one = 1;
    // A full counter already wakes the waiter: nothing to do on failure.
    (void)!write(native.wakeFd, &one, sizeof one);
}
