// TLPFileServerTask: a file-channel request that a worker thread answers
// (an icon, the totals of a tree, a send session), named by the request
// number that made it. It can be cancelled from any thread while it waits
// or runs; a running one stops at its next check.
//
// Threads: any; m_lock guards the cancelled flag only.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "Engine/TLP/File/TLPFTUtils.h"

class ZArray;
class ZString;

class TLPFileServerTask : public ZObject, public MCancellable, public MTLPFileCancellator {
    Z_DECLARE_CLASS();

public:
    enum class Kind { icon, pathStatistics, send };

    // The path is kept (retained), as the request gave it; a send task
    // keeps its list of paths instead.
    static ZRef<TLPFileServerTask> create(Kind kind, int64_t taskID, ZString* path, ZArray* paths);
    // "TLPFileServerTask", ZObject's names, "MCancellable", "MTLPFileCancellator".
    void* conformsTo(ZClassName name) override;

    Kind kind() const { return m_kind; }
    int64_t taskID() const { return m_taskID; }
    ZString* path() const { return m_path.get(); }
    ZArray* paths() const { return m_paths.get(); }

    void cancel() override;
    bool isCancelled() override;

protected:
    TLPFileServerTask() = default;
    ~TLPFileServerTask() override;
    // Sets the fields of a new task, before anyone else sees it.
    void configure(Kind kind, int64_t taskID, ZString* path, ZArray* paths);

private:
    Kind m_kind = Kind::icon;
    int64_t m_taskID = 0;
    ZRef<ZString> m_path;
    ZRef<ZArray> m_paths;
    std::mutex m_lock;  // guards m_isCancelled
    bool m_isCancelled = false;
};
