// ZSessionTable: a session source that answers from a table it is given, for
// computers without logind and for tests, which change it to play logons,
// user switches and locks. The default table (tableForRunningUser) holds the
// running user's X display, when $DISPLAY is set, as console session 1, and
// this process runs in it.
//
// Any thread: one lock guards the table.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "Platform/Sessions/MSessionSource.h"

class ZSessionTable : public ZObject, public MSessionSource {
    Z_DECLARE_CLASS();

public:
    // An empty table: no sessions, no console, the process in session 0.
    static ZRef<ZSessionTable> create();
    static ZRef<ZSessionTable> tableForRunningUser();

    void* conformsTo(ZClassName name) override;

    // Adds the session, or replaces the one with its id; enumeration keeps
    // the ids in ascending order.
    void setSession(const ZSessionEntry& entry);
    void removeSession(uint32_t sessionID);
    void removeAllSessions();
    // The console session; clearConsoleSessionID: none.
    void setConsoleSessionID(uint32_t sessionID);
    void clearConsoleSessionID();
    // The session this process runs in; clearProcessSessionID: none, so the
    // query fails.
    void setProcessSessionID(uint32_t sessionID);
    void clearProcessSessionID();
    // While set, enumeration fails with -1.
    void setEnumerationFails(bool fails);

    // MSessionSource.
    ZResult enumerateSessions(std::vector<uint32_t>& sessionIDs) override;
    ZResult sessionEntry(uint32_t sessionID, ZSessionEntry& entry) override;
    ZResult activeConsoleSessionID(uint32_t& sessionID) override;
    ZResult processSessionID(uint32_t& sessionID) override;
    // The entry's lock state; -1 when it is kZSessionLockUnknown.
    ZResult lockState(uint32_t sessionID, int32_t& state) override;

protected:
    ZSessionTable() = default;
    ~ZSessionTable() override = default;

private:
    std::mutex m_lock;  // guards everything below
    std::map<uint32_t, ZSessionEntry> m_sessions;
    std::optional<uint32_t> m_consoleSessionID;
    std::optional<uint32_t> m_processSessionID = 0u;
    bool m_enumerationFails = false;
};
