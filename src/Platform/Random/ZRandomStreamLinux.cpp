#include "Platform/Random/ZRandomStreamLinux.h"

#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZRandom.h"

Z_DEFINE_CLASS_NAME(ZRandomStreamLinux);
Z_REGISTER_IMPLEMENTATION(ZRandomStreamLinux, ZRandomStream, &ZRandomStreamLinux::create, 1);

ZRandomStreamLinux::~ZRandomStreamLinux() = default;

ZRef<ZObject> ZRandomStreamLinux::create() { return ZRef<ZObject>(new ZRandomStreamLinux); }

void* ZRandomStreamLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZRandomStreamLinux, ZRandomStream>(this, name);
}

ZResult ZRandomStreamLinux::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    if (length > 0 && !buffer)
        return kZErrInvalidArguments;
    // The generator takes 32-bit lengths: larger requests go in pieces.
    constexpr uint64_t kPiece = 1u << 30;
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint64_t done = 0; done < length;) {
        const uint64_t n = length - done < kPiece ? length - done : kPiece;
        if (ZSecureRandomBytes(p + done, static_cast<uint32_t>(n)).failed())
            return kZErrFail;
        done += n;
    }
    bytesRead = length;
    Lock lock(m_lock);
    addToByteCountLocked(length);
    return kZOK;
}
