#include "ArborFoundation/Messaging/ZIOPlistFrameBudget.h"

Z_DEFINE_CLASS_NAME(ZIOPlistFrameBudget);

ZRef<ZIOPlistFrameBudget> ZIOPlistFrameBudget::budgetWithLimit(uint64_t limit) {
    return ZRef<ZIOPlistFrameBudget>(new ZIOPlistFrameBudget(limit));
}

void* ZIOPlistFrameBudget::conformsTo(ZClassName name) { return ZConformsToChain<ZIOPlistFrameBudget, ZObject>(this, name); }

bool ZIOPlistFrameBudget::take(uint64_t length, uint64_t& charged) {
    charged = 0;
    if (length <= kUncountedBodyLength)
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    // m_reserved never exceeds m_limit, so the difference cannot wrap.
    if (length > m_limit - m_reserved)
        return false;
    m_reserved += length;
    charged = length;
    return true;
}

void ZIOPlistFrameBudget::giveBack(uint64_t charged) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Never below zero, whatever a caller gives back.
    m_reserved -= charged < m_reserved ? charged : m_reserved;
}

uint64_t ZIOPlistFrameBudget::reservedByteCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reserved;
}
