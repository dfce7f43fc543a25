// ZRandomStreamLinux: the random stream over the kernel's generator
// (getrandom, through ZSecureRandomBytes). Registered as the implementation
// of ZRandomStream.
#pragma once

#include "ArborFoundation/Crypto/ZRandomStream.h"

class ZRandomStreamLinux : public ZRandomStream {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new stream with count 0.
    static ZRef<ZObject> create();

    // "ZRandomStreamLinux", then the ZRandomStream answers.
    void* conformsTo(ZClassName name) override;

    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;

protected:
    ZRandomStreamLinux() = default;
    ~ZRandomStreamLinux() override;
};
