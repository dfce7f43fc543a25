// MTLAgentPrinterManager: the printer requests the printer channel makes of
// the service. printerResultListeners: each called with every "printerResult"
// (int32) the service answers, whichever request it belongs to.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZString;

class MTLAgentPrinterManager : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual void addPrinter(ZString* humanName, ZString* systemName) = 0;
    virtual void removePrinter(ZString* systemName) = 0;

    ZCallbackList printerResultListeners;
};
