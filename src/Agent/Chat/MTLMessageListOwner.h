// MTLMessageListOwner: what the conversation view needs of the window that
// holds it: whether that window is the active one, and a way to ask it to
// focus the message field when it is next activated. GUI thread only.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MTLMessageListOwner : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Whether the owning window is the active top-level window.
    virtual bool isActiveWindow() = 0;
    // The next activation of the window focuses the message field.
    virtual void setFocusInputOnActivation() = 0;
};
