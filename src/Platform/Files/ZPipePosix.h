// ZPipePosix: ZPipe over pipe2, registered as the implementation of "ZPipe".
// Both descriptors are close-on-exec and blocking; the system's default
// buffer size is kept.
#pragma once

#include "ArborFoundation/Files/ZPipe.h"

class ZPipePosix final : public ZPipe {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a pipe object without ends until opened.
    static ZRef<ZObject> create();

    // "ZPipePosix", then the ZPipe answers.
    void* conformsTo(ZClassName name) override;

    ZRef<ZFileHandle> fileHandleForReading() override;
    ZRef<ZFileHandle> fileHandleForWriting() override;

protected:
    ZPipePosix();
    ~ZPipePosix() override;

    ZResult open() override;

private:
    ZRef<ZFileHandle> m_readEnd;   // owns its descriptor
    ZRef<ZFileHandle> m_writeEnd;  // owns its descriptor
};
