// ZPipe: the two ends of an anonymous pipe, each a file handle that owns its
// descriptor. Bytes written to the writing end are read from the reading
// end; once every writing end is closed, reads answer kZErrEOF. Neither end
// is inherited by child processes.
//
// The platform's class is registered under "ZPipe". Releasing the pipe
// releases its references to both ends; an end closes when its last holder
// lets it go (or on closeFile).
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZFileHandle;

class ZPipe : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // A new pipe of the registered class, or null when the system cannot make
    // one.
    static ZRef<ZPipe> pipe();

    virtual ZRef<ZFileHandle> fileHandleForReading() = 0;
    virtual ZRef<ZFileHandle> fileHandleForWriting() = 0;

protected:
    ZPipe() = default;
    ~ZPipe() override = default;

    // The platform class's part of pipe(), on a new object: makes the system
    // pipe and wraps its ends. kZOK or the mapped system error.
    virtual ZResult open() = 0;
};
