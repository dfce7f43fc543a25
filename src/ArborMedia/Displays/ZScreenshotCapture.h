// ZScreenshotCapture: captures one display, or the main display, and answers
// it encoded by the given encoder (PNG, or JPEG at the encoder's quality).
// Each call takes a fresh display snapshot; no state of its own, so any
// thread may call it. The platform back end registers under this name.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZImageEncoder;
class ZMutableData;

class ZScreenshotCapture : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new instance of the first registered implementation, or null.
    static ZRef<ZScreenshotCapture> create();

    void* conformsTo(ZClassName name) override;

    // The display's image encoded, or null: an unknown display, a failed
    // capture or a failed encode.
    virtual ZRef<ZMutableData> captureDisplay(ZImageEncoder* encoder, uint32_t displayId) = 0;
    // The main display's image encoded, or null.
    virtual ZRef<ZMutableData> captureMainDisplay(ZImageEncoder* encoder) = 0;

protected:
    ZScreenshotCapture() = default;
    ~ZScreenshotCapture() override = default;
};
