// ZScreenshotCaptureX11: screenshots of the X display named by $DISPLAY,
// registered as the implementation of "ZScreenshotCapture".
//
// The display's rectangle comes from a fresh display manager; the pixels are
// read from the root window through MIT-SHM (XShmGetImage), or with
// XGetImage when shared memory cannot be attached (a remote server). Only
// 32-bit images with the masks ff0000/ff00/ff in LSBFirst order (BGRA32) are
// accepted; the encoder reads them where the server put them, uncopied.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/Displays/ZScreenshotCapture.h"
#include "ArborFoundation/Values/ZGeometry.h"

class TLDisplayConfig;

class ZScreenshotCaptureX11 : public ZScreenshotCapture {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZRef<ZMutableData> captureDisplay(ZImageEncoder* encoder, uint32_t displayId) override;
    ZRef<ZMutableData> captureMainDisplay(ZImageEncoder* encoder) override;

    // Reads the rectangle of the display (null: $DISPLAY) and encodes it
    // into output: kZOK, kZErrNotFound without a connection, kZErrNotImplemented
    // for a pixel layout other than BGRA32, kZErrFail for a refused request,
    // or the encoder's failure. With useSharedMemory clear it reads with
    // XGetImage only.
    static ZResult captureRect(const char* displayName, ZIntRect rect, ZImageEncoder* encoder,
                               ZMutableData* output, bool useSharedMemory = true);

protected:
    ZScreenshotCaptureX11() = default;
    ~ZScreenshotCaptureX11() override = default;

private:
    ZRef<ZMutableData> captureDisplayOfConfig(ZImageEncoder* encoder, const TLDisplayConfig* config,
                                              uint32_t displayId);
};
