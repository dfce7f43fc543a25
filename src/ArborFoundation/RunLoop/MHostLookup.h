// A host-name lookup on a thread of its own, as the run loop's resolveAsync
// uses it. The loop knows only this interface; the socket layer's address
// resolver implements it and is made by the class registry under the name
// kZHostLookupImplementationName, so the loop depends on no socket code.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZSelector;
class ZString;

// The registered name of the class that implements the lookup.
extern const char kZHostLookupImplementationName[];

class MHostLookup : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Performed on the lookup's thread with (lookup, host, ZArray of addresses
    // or null) once it has finished, unless it was cancelled first.
    virtual void addObserver(ZRef<ZSelector> observer) = 0;
    // Starts the lookup and returns at once; a failure means no observer
    // will be performed.
    virtual ZResult resolveHostAsync(ZString* host) = 0;
    // Observers are no longer performed.
    virtual void cancel() = 0;
    // The host of the current or last lookup, and its addresses (or null).
    virtual ZRef<ZString> host() = 0;
    virtual ZRef<ZArray> result() = 0;
};
