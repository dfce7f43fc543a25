#include "ArborFoundation/Operations/ZOperation.h"

#include "ArborFoundation/Operations/ZOperationQueue.h"

Z_DEFINE_CLASS_NAME(ZOperation);

ZOperation::ZOperation() = default;

ZOperation::~ZOperation() = default;

void* ZOperation::conformsTo(ZClassName name) { return ZConformsToChain<ZOperation, ZObject>(this, name); }

void ZOperation::cancel() {
    markCancelled();
    // Null once the registry has shut down: nothing runs any more.
    if (ZRef<ZOperationQueue> queue = ZOperationQueue::sharedQueue())
        queue->cancelOperation(this);
}

bool ZOperation::isCancelled() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_isCancelled;
}

void ZOperation::markCancelled() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_isCancelled = true;
}
