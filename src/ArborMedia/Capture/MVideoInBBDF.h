// MVideoInBBDF: the switches of the polled capture source: force screen
// copies instead of the mirror driver, and whether samples take the output
// size (fit) or the captured display's size.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MVideoInBBDF : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual void setForceBitblt(bool isForced) = 0;
    virtual void setOutputFit(bool isFit) = 0;

protected:
    ~MVideoInBBDF() override = default;
};
