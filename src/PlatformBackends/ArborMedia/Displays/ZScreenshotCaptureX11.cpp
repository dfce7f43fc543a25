#include "PlatformBackends/ArborMedia/Displays/ZScreenshotCaptureX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <mutex>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZScreenshotCaptureX11);
Z_REGISTER_IMPLEMENTATION(ZScreenshotCaptureX11, ZScreenshotCapture, &ZScreenshotCaptureX11::create, 1);

namespace {

constexpr const char* kLogTag = "ScreenshotCapture";

// The image's pixels are BGRA32 as the encoders read them.
bool isBGRA32(const XImage& image) {
    return image.bits_per_pixel == 32 && image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
           image.blue_mask == 0xff && image.byte_order == LSBFirst && image.bytes_per_line >= image.width * 4;
}

// A shared-memory image of the root's visual, attached to the server; null
// (everything undone) when the server cannot attach it.
struct SharedImage {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool isAttached = false;

    ~SharedImage() {
        if (isAttached)
            XShmDetach(display, &segment);
        if (image) {
            image->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(image);
        }
        if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(segment.shmaddr);
    }

    Display* display = nullptr;
};

bool attachSharedImage(Display* display, int width, int height, SharedImage& shared) {
    shared.display = display;
    if (!XShmQueryExtension(display))
        return false;
    const int screen = DefaultScreen(display);
    shared.image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                   ZPixmap, nullptr, &shared.segment, width, height);
    if (!shared.image)
        return false;
    shared.image->data = nullptr;
    const size_t size = static_cast<size_t>(shared.image->bytes_per_line) * static_cast<size_t>(height);
    shared.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shared.segment.shmid < 0)
        return false;
    shared.segment.shmaddr = static_cast<char*>(shmat(shared.segment.shmid, nullptr, 0));
    if (shared.segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(shared.segment.shmid, IPC_RMID, nullptr);
        return false;
    }
    shared.image->data = shared.segment.shmaddr;
    shared.segment.readOnly = False;
    ZX11ErrorWatch watch(display);
    // BadAccess here means the server cannot reach our memory (another host).
    const bool isAttached = XShmAttach(display, &shared.segment) && (XSync(display, False), !watch.hadError());
    // Marked for removal at once: it goes when the last of us and the server
    // detach, even if the process dies.
    shmctl(shared.segment.shmid, IPC_RMID, nullptr);
    shared.isAttached = isAttached;
    return isAttached;
}

ZResult encodeImage(const XImage& image, ZImageEncoder* encoder, ZMutableData* output) {
    if (!isBGRA32(image))
        return kZErrNotImplemented;
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithBytes(
        kZBitmapFormatBGRA32, ZMakeIntSize(image.width, image.height), image.bytes_per_line, /*isFlipped=*/false,
        reinterpret_cast<const uint8_t*>(image.data), /*copy=*/false);
    ZLog(kLogTag, nullptr, kZLogDebug, "w %d, h %d, bytes per line %d, planes %d, bits per pixel %d.", image.width,
         image.height, image.bytes_per_line, 1, image.bits_per_pixel);
    return encoder->encode(bitmap.get(), output);
}

// A connection with a shared image attached, kept between screenshots: a
// fresh segment's first grab pays the page faults of both sides (tens of
// milliseconds at 1080p) and a fresh connection a few more.
struct SharedGrabber {
    std::string displayName;  // as XDisplayName resolved it
    int width = 0;
    int height = 0;
    Display* display = nullptr;
    std::unique_ptr<SharedImage> shared;

    ~SharedGrabber() {
        if (!display)
            return;
        ZX11ErrorWatch watch(display);
        shared.reset();
        XCloseDisplay(display);
    }
};

std::mutex s_grabberLock;         // guards s_idleGrabber
SharedGrabber* s_idleGrabber = nullptr;  // kept for the next screenshot; owned

// Grabs the rectangle into a kept shared image and encodes it. A grab takes
// the kept grabber for itself (others make their own meanwhile) and puts it
// back afterwards, so the encoder runs without the lock. isUnavailable: the
// server cannot share memory with us.
ZResult captureShared(const char* displayName, int x, int y, int width, int height, ZImageEncoder* encoder,
                      ZMutableData* output, bool& isUnavailable) {
    isUnavailable = false;
    const std::string key = XDisplayName(displayName);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<SharedGrabber> grabber;
        {
            std::lock_guard<std::mutex> guard(s_grabberLock);
            grabber.reset(s_idleGrabber);
            s_idleGrabber = nullptr;
        }
        if (grabber && (grabber->displayName != key || grabber->width != width || grabber->height != height))
            grabber.reset();
        if (!grabber) {
            grabber = std::make_unique<SharedGrabber>();
            grabber->displayName = key;
            grabber->width = width;
            grabber->height = height;
            grabber->display = ZX11OpenDisplay(displayName);
            if (!grabber->display)
                return kZErrNotFound;
            grabber->shared = std::make_unique<SharedImage>();
            if (!attachSharedImage(grabber->display, width, height, *grabber->shared)) {
                isUnavailable = true;
                return kZErrNotImplemented;
            }
        }
        int errorCode = 0;
        {
            ZX11ErrorWatch watch(grabber->display);
            if (XShmGetImage(grabber->display, DefaultRootWindow(grabber->display), grabber->shared->image, x, y,
                             AllPlanes) &&
                !watch.hadError()) {
                ZResult result = encodeImage(*grabber->shared->image, encoder, output);
                std::lock_guard<std::mutex> guard(s_grabberLock);
                if (!s_idleGrabber)
                    s_idleGrabber = grabber.release();
                return result;
            }
            errorCode = watch.lastErrorCode();
        }
        grabber.reset();
        // A refused request (a rectangle off the screen) is final; a kept
        // connection that was lost gets one retry on a fresh one.
        if (errorCode != 0 || attempt == 1) {
            ZLog(kLogTag, nullptr, kZLogDebug, "receiving the screen image failed with error [%d].", errorCode);
            return kZErrFail;
        }
    }
    return kZErrFail;
}

}  // namespace

ZRef<ZObject> ZScreenshotCaptureX11::create() {
    ZRef<ZScreenshotCaptureX11> capture(new ZScreenshotCaptureX11());
    return ZRef<ZObject>(capture.get());
}

void* ZScreenshotCaptureX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZScreenshotCaptureX11, ZScreenshotCapture>(this, name);
}

ZRef<ZMutableData> ZScreenshotCaptureX11::captureMainDisplay(ZImageEncoder* encoder) {
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    if (!manager)
        return {};
    ZRef<TLDisplayConfig> config = manager->currentConfig();
    return captureDisplayOfConfig(encoder, config.get(), config->mainDisplay());
}

ZRef<ZMutableData> ZScreenshotCaptureX11::captureDisplay(ZImageEncoder* encoder, uint32_t displayId) {
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    if (!manager)
        return {};
    ZRef<TLDisplayConfig> config = manager->currentConfig();
    return captureDisplayOfConfig(encoder, config.get(), displayId);
}

ZRef<ZMutableData> ZScreenshotCaptureX11::captureDisplayOfConfig(ZImageEncoder* encoder,
                                                                 const TLDisplayConfig* config, uint32_t displayId) {
    if (!encoder)
        return {};
    // All zeros: the configuration does not know the display.
    const ZIntRect rect = config->rectOfDisplay(displayId);
    if (rect == ZIntRect{})
        return {};
    ZRef<ZMutableData> output = ZMutableData::data();
    ZLog(kLogTag, this, kZLogDebug, "compressing X image begin.");
    ZResult result = captureRect(nullptr, rect, encoder, output.get());
    ZLog(kLogTag, this, kZLogDebug, "compressing X image finished.");
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "capturing the display [%x] failed (%d).", displayId, result.code());
        return {};
    }
    return output;
}

ZResult ZScreenshotCaptureX11::captureRect(const char* displayName, ZIntRect rect, ZImageEncoder* encoder,
                                           ZMutableData* output, bool useSharedMemory) {
    if (!encoder || !output || rect.width <= 0 || rect.height <= 0 || rect.width > 32767 || rect.height > 32767 ||
        rect.x < -32768 || rect.x > 32767 || rect.y < -32768 || rect.y > 32767)
        return kZErrInvalidArguments;
    const int x = static_cast<int>(rect.x), y = static_cast<int>(rect.y);
    const int width = static_cast<int>(rect.width), height = static_cast<int>(rect.height);
    if (useSharedMemory) {
        bool isUnavailable = false;
        ZResult result = captureShared(displayName, x, y, width, height, encoder, output, isUnavailable);
        // Only a server that cannot share memory with us goes on below.
        if (!isUnavailable)
            return result;
    }
    Display* display = ZX11OpenDisplay(displayName);
    if (!display)
        return kZErrNotFound;
    ZResult result = kZErrFail;
    {
        ZX11ErrorWatch watch(display);
        // Without shared memory (a server on another host) the image comes
        // through the connection.
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image && !watch.hadError())
            result = encodeImage(*image, encoder, output);
        else
            ZLog(kLogTag, nullptr, kZLogDebug, "receiving the screen image failed with error [%d].", watch.lastErrorCode());
        if (image)
            XDestroyImage(image);
        XCloseDisplay(display);
    }
    return result;
}
