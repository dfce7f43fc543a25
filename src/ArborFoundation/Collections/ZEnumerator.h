// ZEnumerator: the interface of every collection enumerator.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZEnumerator : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The next object, retained for the caller, or null at the end.
    virtual ZRef<ZObject> nextObject() = 0;

protected:
    ~ZEnumerator() override = default;
};
