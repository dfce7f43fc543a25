#include "PlatformBackends/ArborMedia/Capture/ZBitbltThreadX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZBitbltThreadX11);
Z_REGISTER_IMPLEMENTATION(ZBitbltThreadX11, ZBitbltThread, &ZBitbltThreadX11::create, 1);

namespace {

constexpr const char* kLogTag = "ZBitbltThread";

// Said once per process: every frame would say it again.
std::atomic<bool> s_hasLoggedUnsharedReads{false};

bool isBGRX32(const XImage& image) {
    return image.bits_per_pixel == 32 && image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
           image.blue_mask == 0xff && image.byte_order == LSBFirst && image.bytes_per_line >= image.width * 4;
}

}  // namespace

struct ZBitbltThreadX11::Native {
    Display* display = nullptr;
    bool isSharedMemoryUsable = true;  // cleared for good when the server cannot attach
    // The kept shared image and its segment.
    XImage* sharedImage = nullptr;
    XShmSegmentInfo segment{};
    bool isAttached = false;
    // The last image read through the connection, kept until the next read.
    XImage* plainImage = nullptr;

    ~Native() { closeDisplay(); }

    void dropSharedImage() {
        // A server that went away holds no segment of ours any more.
        if (isAttached && display && !ZX11IsConnectionLost(display)) {
            ZX11ErrorWatch watch(display);
            XShmDetach(display, &segment);
            XSync(display, False);
        }
        isAttached = false;
        if (sharedImage) {
            sharedImage->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(sharedImage);
            sharedImage = nullptr;
        }
        if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(segment.shmaddr);
        segment = XShmSegmentInfo{};
    }

    void dropPlainImage() {
        if (plainImage)
            XDestroyImage(plainImage);  // frees the data too
        plainImage = nullptr;
    }

    void closeDisplay() {
        dropSharedImage();
        dropPlainImage();
        if (display)
            XCloseDisplay(display);
        display = nullptr;
    }

    // A shared image of the size attached to the server; false (nothing
    // kept) when the server cannot attach one.
    bool makeSharedImage(int width, int height) {
        dropSharedImage();
        if (!XShmQueryExtension(display))
            return false;
        const int screen = DefaultScreen(display);
        sharedImage = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                      nullptr, &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!sharedImage)
            return false;
        const size_t size = static_cast<size_t>(sharedImage->bytes_per_line) * static_cast<size_t>(height);
        segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            dropSharedImage();
            return false;
        }
        segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(segment.shmid, IPC_RMID, nullptr);
            dropSharedImage();
            return false;
        }
        sharedImage->data = segment.shmaddr;
        segment.readOnly = False;
        {
            ZX11ErrorWatch watch(display);
            // BadAccess here: the server cannot reach our memory.
            isAttached = XShmAttach(display, &segment) && (XSync(display, False), !watch.hadError());
        }
        // Removed once both sides detach, even if the process dies.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!isAttached)
            dropSharedImage();
        return isAttached;
    }
};

ZRef<ZObject> ZBitbltThreadX11::create() {
    ZRef<ZBitbltThreadX11> thread(new ZBitbltThreadX11(TLDisplayManager::create()));
    return ZRef<ZObject>(thread.get());
}

ZBitbltThreadX11::ZBitbltThreadX11(ZRef<TLDisplayManager> displayManager)
    : ZBitbltThread(std::move(displayManager)), m_native(std::make_unique<Native>()) {}

ZBitbltThreadX11::~ZBitbltThreadX11() = default;

void* ZBitbltThreadX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBitbltThreadX11, ZBitbltThread>(this, name);
}

void ZBitbltThreadX11::setUsesSharedMemory(bool isUsed) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_native->isSharedMemoryUsable = isUsed;
    if (!isUsed)
        m_native->dropSharedImage();
}

ZResult ZBitbltThreadX11::attachToInputDesktopLocked() {
    // A connection whose server went away (the X server restarted, the
    // session's display changed) is closed, and the display is opened again.
    if (m_native->display && ZX11IsConnectionLost(m_native->display)) {
        ZLog(kLogTag, this, kZLogWarn, "the connection to the X server was lost, opening a new one.");
        m_native->closeDisplay();
    }
    if (m_native->display)
        return kZOK;
    m_native->display = ZX11OpenDisplay(nullptr);
    return m_native->display ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZBitbltThreadX11::grabRectLocked(ZIntRect rect, const uint8_t*& pixels, int64_t& bytesPerRow) {
    Native& native = *m_native;
    if (!native.display)
        return kZErrNotReady;
    // X coordinates and sizes are 16-bit.
    if (rect.width <= 0 || rect.height <= 0 || rect.width > 32767 || rect.height > 32767 || rect.x < -32768 ||
        rect.x > 32767 || rect.y < -32768 || rect.y > 32767)
        return kZErrInvalidArguments;
    const int x = static_cast<int>(rect.x), y = static_cast<int>(rect.y);
    const int width = static_cast<int>(rect.width), height = static_cast<int>(rect.height);
    const Window root = DefaultRootWindow(native.display);

    if (native.isSharedMemoryUsable &&
        (!native.sharedImage || native.sharedImage->width != width || native.sharedImage->height != height) &&
        !native.makeSharedImage(width, height)) {
        native.isSharedMemoryUsable = false;
        if (!s_hasLoggedUnsharedReads.exchange(true))
            ZLog(kLogTag, this, kZLogWarn, "MIT-SHM cannot be used with this display: frames are read with XGetImage.");
    }

    ZX11ErrorWatch watch(native.display);
    XImage* image = nullptr;
    if (native.isSharedMemoryUsable) {
        if (XShmGetImage(native.display, root, native.sharedImage, x, y, AllPlanes) && !watch.hadError())
            image = native.sharedImage;
    } else {
        native.dropPlainImage();
        native.plainImage = XGetImage(native.display, root, x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (native.plainImage && !watch.hadError())
            image = native.plainImage;
    }
    if (!image) {
        ZLog(kLogTag, this, kZLogWarn, "BitBlt/StretchBlt failed with error 0x%x.", static_cast<unsigned>(watch.lastErrorCode()));
        return kZErrFail;
    }
    if (!isBGRX32(*image)) {
        ZLog(kLogTag, this, kZLogWarn, "the screen's pixels are not 32-bit BGRX (%d bits per pixel).", image->bits_per_pixel);
        return kZErrNotImplemented;
    }
    pixels = reinterpret_cast<const uint8_t*>(image->data);
    bytesPerRow = image->bytes_per_line;
    return kZOK;
}
