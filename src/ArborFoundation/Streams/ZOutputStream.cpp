#include "ArborFoundation/Streams/ZOutputStream.h"

Z_DEFINE_CLASS_NAME(ZOutputStream);

ZOutputStream::~ZOutputStream() = default;

void* ZOutputStream::conformsTo(ZClassName name) { return ZConformsToChain<ZOutputStream, ZStream>(this, name); }

void ZOutputStream::setTimeout(double seconds) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_timeout = seconds;
}

void ZOutputStream::cancel() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_isCancelled = true;
}

uint64_t ZOutputStream::byteCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_byteCount;
}

bool ZOutputStream::isCancelled() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_isCancelled;
}

double ZOutputStream::timeout() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_timeout;
}
