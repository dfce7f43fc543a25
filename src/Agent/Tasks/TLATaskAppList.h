// TLATaskAppList (tag "appsRequest"): lists the applications the session's
// user can start from the menus: the desktop entries (".desktop") of the XDG
// application folders ($XDG_DATA_HOME/applications, then those of each of
// $XDG_DATA_DIRS), kept when they are shown applications whose program
// exists. Each entry: "name" (the entry's Name), "path" (the entry file,
// which the launch task starts) and "icon" (PNG) when one can be had.
//
// A file searcher finds the entries on its own thread and hands them over in
// batches of at most 20 (or every 0.5 s); the worker "TLATaskAppListThread"
// turns each batch into one result {"applications", "status": 0, "seq"},
// then sends a final result with no applications. Cancel ends the search
// and the worker; nothing more is reported. Wants the session's agent.
//
// m_appLock guards the members below it; the worker releases it while it waits
// for a batch and while it reads one entry.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "Shared/Tasks/TLATask.h"

class ZArray;
class ZFileIconExtractor;
class ZFileSearcher;
class ZMutableDictionary;

class TLATaskAppList : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // The most entries one result holds.
    static constexpr uint64_t kBatchSize = 20;

    // The folders searched, in order, from the XDG variables.
    static ZRef<ZArray> applicationFolders();
    // The entry for the desktop entry file, or null when it is not listed.
    static ZRef<ZMutableDictionary> entryForFile(const std::string& path, ZFileIconExtractor* icons);

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;
    bool wantsSessionAgent(ZDictionary* params) override;

protected:
    TLATaskAppList();
    ~TLATaskAppList() override;

private:
    void run();
    // The searcher's callbacks, on its thread.
    void searchStarted(ZFileSearcher* searcher);
    void searchFinished(ZFileSearcher* searcher);
    void filesFound(ZFileSearcher* searcher, ZArray* paths);
    void send(ZArray* applications, bool finished);

    std::mutex m_appLock;                 // guards every member below
    std::condition_variable m_wakeUp;     // a batch came, the search ended, or cancel
    bool m_isDone = true;                 // idle, search finished, or cancelled
    bool m_isCancelled = false;
    std::deque<ZRef<ZArray>> m_batches;   // found entry paths, oldest first
    ZRef<ZFileSearcher> m_searcher;       // dropped on cancel
};
