// Run-loop sources: what a run loop can wait on.
//
// A source is any object that answers conformsTo for one of two interfaces:
//  - MRunLoopSourceNative: it has a file descriptor the loop's poll set waits
//    on (sockets, eventfd wait handles, pipes);
//  - MRunLoopSourcePoll: the loop asks it every pass which events are ready
//    now (input streams with buffered data).
// Streams and sockets hand their source out as an MRunLoopSource; the loop
// asks it first for MRunLoopSourceNative, then for MRunLoopSourcePoll. Both
// derive from MRunLoopSource, so an object that implements either one also
// answers "MRunLoopSource" with the same subobject.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

// Event masks shared by streams, sources and run loops. A registration is for
// one event (read or write); a handler receives a mask of these bits.
enum : uint32_t {
    kZRunLoopEventRead = 1,     // readable
    kZRunLoopEventWrite = 2,    // writable
    kZRunLoopEventError = 4,    // an error is pending on the source
    kZRunLoopEventHangUp = 8,   // end of stream or hang-up
};

// A native handle is a file descriptor. Since 0 is a valid descriptor, "none"
// is -1.
using ZNativeHandle = int;
inline constexpr ZNativeHandle kZNoNativeHandle = -1;

// Marker interface of every run-loop source.
class MRunLoopSource : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

protected:
    ~MRunLoopSource() override = default;
};

// A source with a descriptor to wait on.
class MRunLoopSourceNative : public virtual MRunLoopSource {
public:
    Z_DECLARE_CLASS_NAME();
    // The descriptor to wait on, or kZNoNativeHandle when there is none (the
    // source is then never reported ready). Any thread.
    virtual ZNativeHandle nativeHandle() = 0;

protected:
    ~MRunLoopSourceNative() override = default;
};

// A source the loop asks directly.
class MRunLoopSourcePoll : public virtual MRunLoopSource {
public:
    Z_DECLARE_CLASS_NAME();
    // The events (kZRunLoopEvent… bits) that are ready now, 0 for none. event
    // is the one registered (read or write). Called on the loop's thread
    // without the loop's lock held.
    virtual uint32_t pollEvents(uint32_t event) = 0;

protected:
    ~MRunLoopSourcePoll() override = default;
};
