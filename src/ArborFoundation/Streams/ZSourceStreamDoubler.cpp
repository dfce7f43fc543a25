#include "ArborFoundation/Streams/ZSourceStreamDoubler.h"

#include <chrono>
#include <cstring>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(ZSourceStreamDoubler);
Z_DEFINE_CLASS_NAME(ZDoublerInputStream);

ZSourceStreamDoubler::ZSourceStreamDoubler() = default;

ZSourceStreamDoubler::~ZSourceStreamDoubler() = default;

ZRef<ZSourceStreamDoubler> ZSourceStreamDoubler::initWithStream(ZInputStream* source) {
    if (!source)
        return nullptr;
    ZRef<ZSourceStreamDoubler> doubler(new ZSourceStreamDoubler);
    doubler->m_copy = ZMutableData::data();
    if (!doubler->m_copy)
        return nullptr;
    doubler->m_source.reset(source);
    return doubler;
}

void* ZSourceStreamDoubler::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSourceStreamDoubler, ZInputStream>(this, name);
}

ZResult ZSourceStreamDoubler::waitForData(double seconds) {
    ZRef<ZInputStream> source;
    {
        Lock lock(m_lock);
        source = m_source;
    }
    // Unlocked, so that doubled streams are not held up while the source waits.
    return source->waitForData(seconds);
}

ZResult ZSourceStreamDoubler::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    Lock lock(m_lock);
    uint64_t n = 0;
    ZResult result = m_source->read(buffer, length, n);
    if (n > length)
        n = length;
    if (result.ok() || result == kZErrEOF) {
        if (n > 0) {
            // A copy missing a piece would hand on corrupt data: its reader
            // gets what came before, then the failure, and nothing after.
            if (!m_isCopyBroken && ZCheckResult(m_copy->appendBytes(buffer, static_cast<size_t>(n))).failed()) {
                m_isCopyBroken = true;
                m_sourceResult = kZErrFail;
            }
            addToByteCountLocked(n);
            m_copyChanged.notify_all();
        }
        if (result.ok())
            bytesRead = n;
    }
    if (result.failed() && result != kZErrEmpty && m_sourceResult.ok()) {
        m_sourceResult = result;
        m_copyChanged.notify_all();
    }
    return result;
}

ZRef<ZInputStream> ZSourceStreamDoubler::makeDoubledStream() {
    return ZRef<ZInputStream>(new ZDoublerInputStream(this));
}

ZDoublerInputStream::ZDoublerInputStream(ZSourceStreamDoubler* doubler) : m_doubler(doubler) {}

ZDoublerInputStream::~ZDoublerInputStream() = default;

void* ZDoublerInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDoublerInputStream, ZInputStream>(this, name);
}

ZResult ZDoublerInputStream::waitForData(double seconds) {
    ZSourceStreamDoubler& doubler = *m_doubler;
    Lock lock(doubler.m_lock);
    auto isReady = [&doubler] { return doubler.m_copy->length() > 0 || doubler.m_sourceResult.failed(); };
    int64_t milliseconds = 0;
    if (!isReady() && seconds > 0 && ZTimeoutMilliseconds(seconds, milliseconds)) {
        if (milliseconds == kZNoTimeLimit)
            doubler.m_copyChanged.wait(lock, isReady);
        else
            doubler.m_copyChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), isReady);
    }
    if (doubler.m_copy->length() > 0)
        return kZOK;
    return doubler.m_sourceResult.failed() ? doubler.m_sourceResult : ZResult(kZErrEmpty);
}

ZResult ZDoublerInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    Lock ownLock(m_lock);
    ZSourceStreamDoubler& doubler = *m_doubler;
    Lock lock(doubler.m_lock);
    const uint64_t held = doubler.m_copy->length();
    const uint64_t n = length < held ? length : held;
    if (n == 0 && length > 0)
        return doubler.m_sourceResult.failed() ? doubler.m_sourceResult : ZResult(kZErrEmpty);
    if (n > 0) {
        std::memcpy(buffer, doubler.m_copy->bytes(), static_cast<size_t>(n));
        (void)doubler.m_copy->removeBytesInRange(ZMakeRange(0, n));  // n is at most the copy's length
    }
    addToByteCountLocked(n);
    bytesRead = n;
    return kZOK;
}
