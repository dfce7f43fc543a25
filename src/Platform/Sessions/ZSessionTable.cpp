#include "Platform/Sessions/ZSessionTable.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "Platform/Sessions/ZAccessToken.h"

Z_DEFINE_CLASS_NAME(ZSessionTable);

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr double kSecondsFrom1601To1970 = 11644473600.0;
}  // namespace

ZRef<ZSessionTable> ZSessionTable::create() { return ZRef<ZSessionTable>(new ZSessionTable); }

ZRef<ZSessionTable> ZSessionTable::tableForRunningUser() {
    ZRef<ZSessionTable> table = create();
    if (!table)
        return nullptr;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return table;
    ZSessionEntry entry;
    entry.sessionID = 1;
    entry.uid = getuid();
    entry.gid = getgid();
    if (!ZLookupUID(entry.uid, &entry.userName, nullptr, nullptr, nullptr))
        entry.userName = std::to_string(entry.uid);
    entry.state = kZSessionStateActive;
    entry.protocol = kZSessionProtocolConsole;
    entry.display = display;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    entry.logonTime = static_cast<double>(now.tv_sec) + kSecondsFrom1601To1970;
    table->setSession(entry);
    table->setConsoleSessionID(1);
    table->setProcessSessionID(1);
    return table;
}

void* ZSessionTable::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSessionTable, ZObject, MSessionSource>(this, name);
}

void ZSessionTable::setSession(const ZSessionEntry& entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions[entry.sessionID] = entry;
}

void ZSessionTable::removeSession(uint32_t sessionID) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.erase(sessionID);
}

void ZSessionTable::removeAllSessions() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.clear();
}

void ZSessionTable::setConsoleSessionID(uint32_t sessionID) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_consoleSessionID = sessionID;
}

void ZSessionTable::clearConsoleSessionID() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_consoleSessionID.reset();
}

void ZSessionTable::setProcessSessionID(uint32_t sessionID) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_processSessionID = sessionID;
}

void ZSessionTable::clearProcessSessionID() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_processSessionID.reset();
}

void ZSessionTable::setEnumerationFails(bool fails) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_enumerationFails = fails;
}

ZResult ZSessionTable::enumerateSessions(std::vector<uint32_t>& sessionIDs) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_enumerationFails)
        return kZErrFail;
    sessionIDs.clear();
    for (const auto& [id, entry] : m_sessions)
        sessionIDs.push_back(id);
    return kZOK;
}

ZResult ZSessionTable::sessionEntry(uint32_t sessionID, ZSessionEntry& entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_sessions.find(sessionID);
    if (found == m_sessions.end())
        return kZErrNotFound;
    entry = found->second;
    return kZOK;
}

ZResult ZSessionTable::activeConsoleSessionID(uint32_t& sessionID) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_consoleSessionID)
        return kZErrNotFound;
    sessionID = *m_consoleSessionID;
    return kZOK;
}

ZResult ZSessionTable::processSessionID(uint32_t& sessionID) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_processSessionID)
        return kZErrNotFound;
    sessionID = *m_processSessionID;
    return kZOK;
}

ZResult ZSessionTable::lockState(uint32_t sessionID, int32_t& state) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_sessions.find(sessionID);
    if (found == m_sessions.end())
        return kZErrNotFound;
    if (found->second.lockState != kZSessionLocked && found->second.lockState != kZSessionUnlocked)
        return kZErrFail;
    state = found->second.lockState;
    return kZOK;
}
