#include "Engine/TLP/File/TLPFileServerTask.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLPFileServerTask);

ZRef<TLPFileServerTask> TLPFileServerTask::create(Kind kind, int64_t taskID, ZString* path, ZArray* paths) {
    ZRef<TLPFileServerTask> task(new TLPFileServerTask);
    task->configure(kind, taskID, path, paths);
    return task;
}

void TLPFileServerTask::configure(Kind kind, int64_t taskID, ZString* path, ZArray* paths) {
    m_kind = kind;
    m_taskID = taskID;
    m_path.reset(path);
    m_paths.reset(paths);
}

TLPFileServerTask::~TLPFileServerTask() = default;

void* TLPFileServerTask::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServerTask, ZObject, MCancellable, MTLPFileCancellator>(this, name);
}

void TLPFileServerTask::cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isCancelled = true;
}

bool TLPFileServerTask::isCancelled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isCancelled;
}
