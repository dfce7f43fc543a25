// ZBitbltThreadX11: screen copies from the X display named by $DISPLAY,
// registered as the implementation of "ZBitbltThread".
//
// The thread's connection stands for its desktop: update opens it (the
// display that receives the session's input; again when the server of the
// last one went away, after which frames fail), and each frame is read from
// the root window with XShmGetImage into a shared segment kept between
// frames (made again when the size changes). Where MIT-SHM cannot be used
// (a server on another host) frames come through the connection with
// XGetImage; that is logged once. X errors are read through ZX11ErrorWatch
// and never end the process. Only 32-bit BGRX images are accepted.
#pragma once

#include <memory>

#include "ArborMedia/Capture/ZBitbltThread.h"

class ZBitbltThreadX11 : public ZBitbltThread {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Turns MIT-SHM off for this thread's later frames (tests of the
    // XGetImage path).
    void setUsesSharedMemory(bool isUsed);

protected:
    explicit ZBitbltThreadX11(ZRef<TLDisplayManager> displayManager);
    ~ZBitbltThreadX11() override;

    ZResult attachToInputDesktopLocked() override;
    ZResult grabRectLocked(ZIntRect rect, const uint8_t*& pixels, int64_t& bytesPerRow) override;

private:
    struct Native;  // the connection and the images, defined in the .cpp
    std::unique_ptr<Native> m_native;  // guarded by m_lock
};
