// ZInstanceChecker: tells whether another process of the same program runs
// for the same user in the same session. The agent uses it for its
// single-instance check. The platform's implementation registers for this
// name with the class registry.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZMutableArray;

class ZInstanceChecker : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new checker of the registered implementation; null when none is
    // registered.
    static ZRef<ZInstanceChecker> instanceChecker();

    // True when no other process runs the same executable for the same user
    // in the same session. With otherInstances, every process is examined and
    // the ids of the other instances are appended as ZNumbers; without it the
    // scan stops at the first. Answers true whenever the process list or the
    // own process's facts cannot be read.
    virtual bool isOnlyInstance(ZMutableArray* otherInstances) = 0;

protected:
    ~ZInstanceChecker() override = default;
};
