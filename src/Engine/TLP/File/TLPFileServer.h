// TLPFileServer: the agent's module for the file channel. It claims
// channels whose service name begins with "FILE" (remote-control channels:
// only for an authenticated viewer where the connection asks for that),
// decodes each message, answers the capabilities and share-list requests,
// and works files and folders within the shares by numbered handles.
//
// Shares: a share provider's list, or by default the user's standard
// folders and the mounted drives, built on first need and kept for the
// module's life. The module acts with the rights of the user it runs as;
// when that is root the default list is empty, so every path is refused.
//
// Path check: a request path must be free of NUL, "." and ".." components,
// components over 255 bytes and be at most 4095 bytes (-5 otherwise); a
// share admits it only on a component boundary of its path, and only when
// writable where the request changes anything (-8 otherwise, -4 on the
// wire). Beneath the share's folder names resolve through TLPFileBeneath,
// so no link leads outside.
//
// Threads: every handler runs on the channel's transport thread under the
// module lock (TLPServerModule), and replies drop that lock while they are
// written. start, stop and the destructor may run on other threads.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "Engine/TLP/Server/TLPServerModule.h"

class MFileManagerDriveInfo;
class TLPClock;
class TLPFileServerPathStatsTask;
class TLPFileServerTask;
class ZFileIconExtractor;
class ZThread;
class TLPFileServerDirEnum;
class TLPFileServerFileEntry;
class TLPFileServerSession;
class TLPFileServerShare;
class ZArray;
class ZString;
class ZSystemDirectories;
class ZWriteByteBuffer;
struct TLPFileMessageCreateItemBody;
struct TLPFileStats;
struct TLPFTUtilsStats;

class TLPFileServer : public TLPServerModule {
    Z_DECLARE_CLASS();

public:
    // The longest read one request gets; a longer one gets this much.
    static constexpr uint32_t kMaxReadLength = 1024 * 1024;
    // The path separator the capabilities reply advertises.
    static constexpr int64_t kAdvertisedSeparator = 92;
    // Worker threads of one module at most.
    static constexpr size_t kMaxWorkers = 5;
    // The bytes of one file-data message of a send session.
    static constexpr size_t kSendChunk = 65536;

    static ZRef<ZObject> create();
    // "TLPFileServer", then the module base's answers.
    void* conformsTo(ZClassName name) override;

    bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) override;
    bool requiresAuthentication() override { return true; }
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override;
    // Takes the channel's output and the parameters' share provider.
    void start(TLPChannelParams* params) override;
    // Drops the queued tasks, cancels the running ones, the output and the
    // workers, and waits for every worker to end. Open files stay open
    // until destruction.
    void stop() override;

    // What start does, from the output and an object offering
    // MTLPFileShareProvider (either may be null).
    void startWithOutput(ZOutputStream* output, ZObject* shareProvider);
    // The channel claimed; -1 before.
    int64_t channel();
    // Where path statistics take the time of their progress reports (the
    // system's clock by default).
    void setClock(TLPClock* clock);
    // Worker threads running and tasks waiting for one (any thread).
    size_t workerCount();
    size_t queuedTaskCount();

    // The default share list: Home 27, Desktop 43, Downloads 139, Documents
    // 75, Music 267, Pictures 523, Videos 1035 (each the directories service
    // knows), then one share per drive: "label (root)" or the root alone,
    // flags 4 + 1 readable + 2 writable; "/" with flags 7 when there is no
    // drive list. Empty for root. A new array.
    static ZRef<ZArray> defaultShares(const ZSystemDirectories* directories, MFileManagerDriveInfo* drives,
                                      bool isRoot);

protected:
    TLPFileServer() = default;
    // Open files get their share's owner, then every file and folder closes.
    ~TLPFileServer() override;

private:
    ZResult loadSharesLocked();
    // The path check. On success share and relative (the rest of the path
    // below the share, components joined by "/") are set.
    ZResult checkPathLocked(const ZString* path, bool needsWrite, ZRef<TLPFileServerShare>& share,
                            std::string& relative);

    // Replies: code, request number, body; the lock is dropped for the write.
    template <typename Body>
    void sendFileMessage(Lock& lock, int64_t request, const Body& body);
    void sendRawFileMessage(Lock& lock, const ZWriteByteBuffer& message);
    void sendStatus(Lock& lock, int64_t request, int32_t status, ZString* path);

    // Handlers (TLPFileServer_Operations.cpp); each answers with a status.
    void handleCapsRequest(Lock& lock, int64_t request);
    void handleClientStatus(int64_t request, int32_t status, ZString* text, ZString* path);
    void handleOpen(Lock& lock, int64_t request, ZString* path, uint8_t mode, uint8_t access);
    void handleRead(Lock& lock, int64_t request, int32_t handle, uint64_t offset, uint64_t length);
    void handleWrite(Lock& lock, int64_t request, int32_t handle, uint64_t offset, const uint8_t* data,
                     uint64_t length);
    void handleClose(Lock& lock, int64_t request, int32_t handle);
    void handleOpenDir(Lock& lock, int64_t request, ZString* path);
    void handleReadDir(Lock& lock, int64_t request, int32_t handle, uint32_t maximum);
    void handleCloseDir(Lock& lock, int64_t request, int32_t handle);
    void handleCreateDir(Lock& lock, int64_t request, ZString* path, bool withIntermediates);
    void handleDelete(Lock& lock, int64_t request, ZString* path);
    void handleMove(Lock& lock, int64_t request, ZString* source, ZString* destination);
    void handleGetShares(Lock& lock, int64_t request);
    void handleUnknownMessage(Lock& lock, int64_t request, int32_t code);

    // Tasks and their workers (TLPFileServer_Tasks.cpp).
    void queueTaskLocked(ZRef<TLPFileServerTask> task);
    void startWorkerIfNeededLocked();
    void workerThread();
    void runIconTask(Lock& lock, TLPFileServerTask& task);
    void runPathStatsTask(Lock& lock, TLPFileServerPathStatsTask& task);
    void pathStatsProgress(TLPFileServerPathStatsTask* task, const TLPFTUtilsStats& stats);
    // A send session: the totals, then every item depth first (65, then
    // 66, 67, 68 in pre-order), then 62; a failure ends it with one status
    // and a cancel with nothing.
    void runSessionSendTask(Lock& lock, TLPFileServerTask& task);
    // One item, named leaf in the folder parent (both resolved beneath the
    // share), sent as name; path names it in logs and statuses.
    ZResult sendItemAt(Lock& lock, TLPFileServerTask& task, int parent, const std::string& leaf,
                       const std::string& name, ZString* path, std::vector<uint8_t>& buffer,
                       ZRef<ZString>& lastPath);
    // The queued or running task of the id, or null.
    ZRef<TLPFileServerTask> findTaskLocked(int64_t taskID);
    void retireTaskLocked(TLPFileServerTask& task);

    // Receive sessions (TLPFileServer_Sessions.cpp); the request number is
    // the session id.
    void handleStartReceiveSession(Lock& lock, int64_t request, ZString* destination);
    void handleSessionStatistics(Lock& lock, int64_t request, const TLPFileStats& stats);
    void handleSessionCreateItem(Lock& lock, int64_t request, const TLPFileMessageCreateItemBody& item);
    void handleSessionFileData(Lock& lock, int64_t request, const uint8_t* data, uint64_t length);
    void handleSessionLevelUp(Lock& lock, int64_t request);
    void handleSessionFinish(Lock& lock, int64_t request);
    void handleSessionCancel(Lock& lock, int64_t request);
    // The active session of the id; a missing one is answered -12 and a
    // cancelled one logged under the handler's name; null for both.
    ZRef<TLPFileServerSession> activeSession(Lock& lock, int64_t request, const char* handler);
    // Cancels the task or receive session of the id: a receive session's
    // open file is removed. False when nothing has the id.
    bool cancelSessionLocked(int64_t sessionID);

    // All below guarded by the module lock.
    int64_t m_channel = -1;
    ZRef<ZOutputStream> m_output;   // the channel's output, cancelled at stop
    ZRef<ZObject> m_shareProvider;  // offers MTLPFileShareProvider, or null
    ZRef<ZArray> m_shares;          // of TLPFileServerShare; null until first needed
    std::map<int32_t, ZRef<TLPFileServerFileEntry>> m_files;
    std::map<int32_t, ZRef<TLPFileServerDirEnum>> m_folders;
    std::map<int64_t, ZRef<TLPFileServerSession>> m_sessions;  // receive sessions by id
    std::deque<ZRef<TLPFileServerTask>> m_queue;     // tasks waiting, first in first out
    std::vector<ZRef<TLPFileServerTask>> m_running;  // tasks a worker runs
    std::vector<ZRef<ZThread>> m_workers;            // the "ThreadTask" threads
    ZRef<ZFileIconExtractor> m_iconExtractor;        // null: icons fail
    ZRef<TLPClock> m_clock;
    int32_t m_nextFile = 1;    // the next file handle; never reused
    int32_t m_nextFolder = 1;  // the next folder handle; never reused
};
