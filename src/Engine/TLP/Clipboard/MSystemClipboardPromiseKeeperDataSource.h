// MSystemClipboardPromiseKeeperDataSource: what the system clipboard bridge
// asks of the provider that holds the viewer's promises: a pasting program
// wants a promised type, or every promise is to be dropped.
//
// Threads: called on the bridge's thread; never with the bridge's lock held.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class MSystemClipboardPromiseKeeperDataSource : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // True when the data source of the promises has been asked for the type;
    // the data then arrives through the bridge's fillPromisedType.
    virtual bool systemRequestsPromisedType(ZString* type) = 0;
    virtual void forgetPromises() = 0;
};
