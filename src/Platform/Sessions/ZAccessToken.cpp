#include "Platform/Sessions/ZAccessToken.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZAccessToken);

namespace {

// Account records have no fixed size limit: start with the system's hint and
// grow on ERANGE up to a bound that no real record reaches.
constexpr size_t kMaximumRecordBuffer = 1024 * 1024;

size_t initialBufferSize(int name) {
    long size = sysconf(name);
    return size > 0 ? static_cast<size_t>(size) : 16384;
}

bool copyPasswd(const passwd* entry, uid_t* uid, gid_t* gid, std::string* name, std::string* home,
                std::string* shell) {
    if (uid)
        *uid = entry->pw_uid;
    if (gid)
        *gid = entry->pw_gid;
    if (name)
        *name = entry->pw_name ? entry->pw_name : "";
    if (home)
        *home = entry->pw_dir ? entry->pw_dir : "";
    if (shell)
        *shell = entry->pw_shell ? entry->pw_shell : "";
    return true;
}

}  // namespace

bool ZLookupUserName(const char* userName, uid_t* uid, gid_t* gid, std::string* home, std::string* shell) {
    if (!userName || !*userName)
        return false;
    std::vector<char> buffer(initialBufferSize(_SC_GETPW_R_SIZE_MAX));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwnam_r(userName, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaximumRecordBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            return false;
        return copyPasswd(found, uid, gid, nullptr, home, shell);
    }
}

bool ZLookupUID(uid_t uid, std::string* userName, gid_t* gid, std::string* home, std::string* shell) {
    std::vector<char> buffer(initialBufferSize(_SC_GETPW_R_SIZE_MAX));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaximumRecordBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            return false;
        return copyPasswd(found, nullptr, gid, userName, home, shell);
    }
}

bool ZLookupGroupID(const char* groupName, gid_t* gid) {
    if (!groupName || !*groupName)
        return false;
    std::vector<char> buffer(initialBufferSize(_SC_GETGR_R_SIZE_MAX));
    for (;;) {
        group entry{};
        group* found = nullptr;
        int error = getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaximumRecordBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            return false;
        if (gid)
            *gid = found->gr_gid;
        return true;
    }
}

bool ZGroupsOfUser(const char* userName, gid_t primary, std::vector<gid_t>* groups) {
    if (!userName || !*userName || !groups)
        return false;
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        int n = count;
        if (getgrouplist(userName, primary, list.data(), &n) >= 0) {
            list.resize(static_cast<size_t>(n));
            *groups = std::move(list);
            return true;
        }
        // n now holds the number needed.
        if (n <= count || n > 65536)
            return false;
        count = n;
    }
    return false;
}

ZRef<ZAccessToken> ZAccessToken::tokenWithIdentity(uid_t uid, gid_t gid, std::vector<gid_t> groups,
                                                   std::string userName) {
    // -1 means "unchanged" to the set-id calls: a token must never carry it.
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
        return nullptr;
    for (gid_t group : groups) {
        if (group == static_cast<gid_t>(-1))
            return nullptr;
    }
    ZRef<ZAccessToken> token(new ZAccessToken);
    token->m_uid = uid;
    token->m_gid = gid;
    if (groups.empty())
        groups.push_back(gid);
    token->m_groups = std::move(groups);
    token->m_userName = std::move(userName);
    return token;
}

ZRef<ZAccessToken> ZAccessToken::tokenForUserName(const char* userName) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ZLookupUserName(userName, &uid, &gid, nullptr, nullptr))
        return nullptr;
    std::vector<gid_t> groups;
    if (!ZGroupsOfUser(userName, gid, &groups))
        groups.assign(1, gid);
    return tokenWithIdentity(uid, gid, std::move(groups), userName);
}

ZRef<ZAccessToken> ZAccessToken::tokenForUID(uid_t uid) {
    std::string name;
    gid_t gid = 0;
    if (!ZLookupUID(uid, &name, &gid, nullptr, nullptr))
        return nullptr;
    std::vector<gid_t> groups;
    if (!ZGroupsOfUser(name.c_str(), gid, &groups))
        groups.assign(1, gid);
    return tokenWithIdentity(uid, gid, std::move(groups), std::move(name));
}

ZRef<ZAccessToken> ZAccessToken::processToken() {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    std::vector<gid_t> groups;
    int n = getgroups(0, nullptr);
    if (n > 0) {
        groups.resize(static_cast<size_t>(n));
        n = getgroups(n, groups.data());
        groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (std::find(groups.begin(), groups.end(), gid) == groups.end())
        groups.insert(groups.begin(), gid);
    std::string name;
    ZLookupUID(uid, &name, nullptr, nullptr, nullptr);
    return tokenWithIdentity(uid, gid, std::move(groups), std::move(name));
}

void* ZAccessToken::conformsTo(ZClassName name) { return ZConformsToChain<ZAccessToken, ZObject>(this, name); }

ZRef<ZString> ZAccessToken::description() const {
    if (m_hasSessionID)
        return ZString::stringWithFormat("%s (uid %u, gid %u, session %u)", m_userName.c_str(),
                                         static_cast<uint32_t>(m_uid), static_cast<uint32_t>(m_gid), m_sessionID);
    return ZString::stringWithFormat("%s (uid %u, gid %u)", m_userName.c_str(), static_cast<uint32_t>(m_uid),
                                     static_cast<uint32_t>(m_gid));
}

ZRef<ZAccessToken> ZAccessToken::clone() const {
    ZRef<ZAccessToken> token = tokenWithIdentity(m_uid, m_gid, m_groups, m_userName);
    if (!token)
        return nullptr;
    token->m_hasSessionID = m_hasSessionID;
    token->m_sessionID = m_sessionID;
    token->m_isImpersonation = m_isImpersonation;
    token->m_hasUIAccess.store(hasUIAccess(), std::memory_order_relaxed);
    return token;
}

ZRef<ZAccessToken> ZAccessToken::duplicate(bool impersonation) const {
    ZRef<ZAccessToken> token = clone();
    if (token)
        token->m_isImpersonation = impersonation;
    return token;
}

ZRef<ZAccessToken> ZAccessToken::tokenWithSessionID(uint32_t sessionID) const {
    ZRef<ZAccessToken> token = clone();
    if (token) {
        token->m_hasSessionID = true;
        token->m_sessionID = sessionID;
    }
    return token;
}

bool ZAccessToken::isAdministrator() const {
    if (m_uid == 0)
        return true;
    for (const char* name : {"sudo", "wheel"}) {
        gid_t gid = 0;
        if (ZLookupGroupID(name, &gid) &&
            (gid == m_gid || std::find(m_groups.begin(), m_groups.end(), gid) != m_groups.end()))
            return true;
    }
    return false;
}
