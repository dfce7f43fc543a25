// MWindowMessageProcessor: an object that handles the messages the helper
// window receives for the message numbers it subscribed to (ZFakeWindow).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class MWindowMessageProcessor : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Called on the window's thread without the window's lock held. True when
    // the message was handled.
    virtual bool processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) = 0;

protected:
    ~MWindowMessageProcessor() override = default;
};
