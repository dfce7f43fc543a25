#include "ArborFoundation/System/ZRandom.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Logging/ZLog.h"

namespace {
// getrandom without flags blocks only until the kernel's pool is first
// initialised, and requests are filled whole unless a signal interrupts one
// larger than 256 bytes, which the loop resumes.
bool kernelRandomBytes(void* buffer, uint32_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t remaining = length;
    while (remaining > 0) {
        ssize_t n = getrandom(p, remaining, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        remaining -= static_cast<size_t>(n);
    }
    return true;
}

// The generator in use: the kernel's, replaced only by tests.
std::atomic<ZSecureRandomSource> s_source{&kernelRandomBytes};
// Set by the first ZRandom32; racing first calls at worst seed twice.
std::atomic<bool> s_isSeeded{false};
// Set while the secure source keeps failing: the fallback is logged when an
// outage begins, not on every draw.
std::atomic<bool> s_isFallingBack{false};

// 32 bits from rand(), whose results carry 31 bits each.
uint32_t pseudoRandom32() {
    const uint32_t high = static_cast<uint32_t>(std::rand());
    const uint32_t low = static_cast<uint32_t>(std::rand());
    return (high << 16) ^ low;
}
}  // namespace

void ZSeedRandomFromTime() {
    const uint64_t fileTime = static_cast<uint64_t>(ZReferenceIntervalToFileTime(
        ZCurrentTime() - kZTimeIntervalBetween1970AndReferenceDate));
    std::srand(static_cast<uint32_t>(fileTime) ^ static_cast<uint32_t>(fileTime >> 32));
}

uint32_t ZRandom32() {
    if (!s_isSeeded.load(std::memory_order_relaxed)) {
        s_isSeeded.store(true, std::memory_order_relaxed);
        ZSeedRandomFromTime();
    }
    uint32_t value = 0;
    if (ZSecureRandomBytes(&value, sizeof value).ok()) {
        s_isFallingBack.store(false, std::memory_order_relaxed);
        return value;
    }
    if (!s_isFallingBack.exchange(true))
        ZLog("Random", nullptr, kZLogWarn, "secure random source failed; using the seeded pseudo-random generator.");
    return pseudoRandom32();
}

ZResult ZSecureRandomBytes(void* buffer, uint32_t length) {
    if (length == 0)
        return kZOK;
    if (!buffer)
        return kZErrInvalidArguments;
    ZSecureRandomSource source = s_source.load(std::memory_order_acquire);
    return source(buffer, length) ? kZOK : kZErrFail;
}

void ZSetSecureRandomSourceForTesting(ZSecureRandomSource source) {
    s_source.store(source ? source : &kernelRandomBytes, std::memory_order_release);
}
