// TLATaskUpdateAgent ("updateAgent"): downloads an installer of the agent
// software, writes it into a new private folder (mode 0700, no existing file
// opened, no link followed), stores a post-mortem record (token, installer
// log path, next result number) and hands the file to a platform operation
// that runs it. The installer replaces the programs, so the service reports
// the outcome later from the record (postMortemResult).
//
// The installer is not signed on this path: the URL is trusted because it
// arrives from the authenticated gateway over a checked TLS connection.
//
// Abstract: a subclass supplies the default URL and log path and runs and
// stops the installer. Neither program has such a subclass or registers
// this class, so "updateAgent" is an unknown tag to both.
//
// Reports: "seq", "status" (0 success, negative failure), "state" (0
// downloading or saving, 1 launching, 2 finished (post-mortem only), 3
// failed), "log_lines" {"__internal__": text} or {"__external__": log}, and
// where known "bytes_to_download" and "downloaded_bytes".
//
// Threads: start, cancel and the download's callbacks on the main thread;
// the installer runs on a thread of its own holding the task lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Shared/Tasks/TLATask.h"
#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"

class TLChatClock;
class ZData;
class ZError;
class ZHTTPConnection;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableData;

class TLATaskUpdateAgent : public TLATask, public MHTTPRedirectHandler {
public:
    static constexpr char kClassName[] = "TLATaskUpdateAgent";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

    // The post-mortem record in the shared app-settings store.
    static ZRef<ZString> savedToken();
    static uint64_t savedSeq();
    // {"status": 0, "state": 2} and, when the stored log file can be read,
    // "log_lines" {"__external__": its text decoded as UTF-16LE}.
    static ZRef<ZMutableDictionary> postMortemResult();
    static void clearPostMortem();

    // Replaces the clock of the progress timer (tests).
    void setClock(TLChatClock* clock);

    // The download's callbacks.
    void didReceiveResponse(ZObject* connection, ZHTTPResponse* response);
    void didReceiveData(ZObject* connection, ZData* data);
    void didFinish(ZObject* connection);
    void didFail(ZObject* connection, ZError* error);
    ZRef<ZHTTPRequest> connectionWillRedirect(ZHTTPConnection* connection, ZHTTPRequest* proposed,
                                              ZHTTPResponse* response) override;

protected:
    TLATaskUpdateAgent();
    ~TLATaskUpdateAgent() override;

    virtual ZRef<ZString> defaultInstallerURL() = 0;
    virtual ZRef<ZString> defaultLogPath() = 0;
    // On the installer thread with the task lock held.
    virtual void runInstaller(const ZString* path) = 0;
    // From cancel with the task lock held.
    virtual void stopInstaller() = 0;

private:
    // Reports one step unless cancelled; extra entries are added over the
    // common ones.
    void report(int32_t status, int32_t state, const char* line, bool finished, ZDictionary* extra = nullptr);
    void progressTimerFired();
    void startProgressTimer();
    void stopProgressTimer();
    void installerThread();

    std::atomic<bool> m_isCancelled{false};  // set once, never cleared; read without the lock
    ZRef<ZString> m_installerURL;
    ZRef<ZString> m_logPath;
    ZRef<ZHTTPConnection> m_connection;
    ZRef<ZMutableData> m_data;
    int64_t m_expectedLength = -1;
    ZRef<TLChatClock> m_clock;
    ZRef<ZObject> m_progressTimer;
    ZRef<ZString> m_installerPath;
};
