// TLATaskUploadLogs (tag "uploadLogs"): compresses the service's log files
// on the worker "TLATaskUploadLogs" and reports them once, finished:
// {"status": 0, "gzipped_logs": {path: gzip data}}. The paths are the
// parameters' "log_paths" (an array with at least one element), else
// "Warden.log" and "AgentRC.log" in the Logs folder beside the program.
//
// Only regular files directly inside the Logs folder are read: a path that
// is not absolute, names "." or "..", lies in another folder (after its
// folder is resolved) or ends in a symbolic link gets no entry and a logged
// reason, as does a file that is missing, unreadable or empty. Cancel stops
// the walk before the next file; a cancelled task reports nothing. Runs in
// the service only (never handed to a session agent).
#pragma once

#include <functional>
#include <string>

#include "Shared/Tasks/TLATask.h"

class ZArray;
class ZData;

class TLATaskUploadLogs : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // The zlib level of the compression.
    static constexpr int32_t kCompressionLevel = 9;

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    // The time-out is not used.
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

    // The folder "Logs" beside the running program (or the folder set for
    // tests); "" when the program's path cannot be found.
    static std::string defaultLogsFolder();
    // Tests: the folder read instead of the one beside the program ("" goes
    // back to that one). Any thread.
    static void setLogsFolderForTesting(std::string folder);
    // The bytes in gzip framing at kCompressionLevel, or null on a
    // compression failure (logged).
    static ZRef<ZData> gzipData(const void* bytes, uint64_t length);

    // Tests (before the start): a call on the worker after each path (its
    // index).
    void setAfterFileHookForTesting(std::function<void(size_t)> hook);

protected:
    TLATaskUploadLogs();
    ~TLATaskUploadLogs() override;

private:
    void run();
    // The compressed contents of one file of the Logs folder, or null (the
    // reason logged).
    ZRef<ZData> gzipLogFile(const std::string& folder, const ZString* path);

    ZRef<ZArray> m_logPaths;                          // guarded by m_lock
    std::string m_logsFolder;                         // guarded by m_lock; set at the start
    std::function<void(size_t)> m_afterFileHook;      // guarded by m_lock
};
