// MTLClipboardPromiseKeeperDataSource: what a clipboard provider asks of the
// channel whose promised types it holds on the local clipboard: deliver one
// type a pasting program wants, and hear that every promise was dropped.
//
// Threads: both come on whichever thread the provider runs them on; an
// implementation takes its own lock.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class MTLClipboardPromiseKeeperDataSource : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Fetch the data of the promised type; isLast when no promised type is
    // left after it. The send result.
    virtual ZResult keepPromiseForType(ZString* type, bool isLast, bool notifyUser) = 0;
    // The provider has dropped every promise of this data source.
    virtual ZResult promiseKeepingCanceled() = 0;
};
