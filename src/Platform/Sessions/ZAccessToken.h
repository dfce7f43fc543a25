// ZAccessToken: the stand-in for a system token: one user's identity (user
// id, primary group, supplementary groups, name) and the session it belongs
// to. Launching a program under a token runs it with exactly these ids.
//
// A token is a value: operations that would change a token (a duplicate, a
// new session id) make a new one. Only the UI-access flag can be set on
// an existing token. Any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZAccessToken : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A token with these ids. An empty group list stands for the primary
    // group alone. Null when an id is -1 (which the set-id calls read as
    // "unchanged").
    static ZRef<ZAccessToken> tokenWithIdentity(uid_t uid, gid_t gid, std::vector<gid_t> groups,
                                                std::string userName);
    // The account's token from the user database: its uid, primary group and
    // every group it belongs to; null when there is no such account.
    static ZRef<ZAccessToken> tokenForUserName(const char* userName);
    static ZRef<ZAccessToken> tokenForUID(uid_t uid);
    // This process's effective identity.
    static ZRef<ZAccessToken> processToken();

    void* conformsTo(ZClassName name) override;
    // "<user> (uid N, gid N, session S)".
    ZRef<ZString> description() const override;

    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    const std::vector<gid_t>& groups() const { return m_groups; }
    const std::string& userName() const { return m_userName; }
    bool hasSessionID() const { return m_hasSessionID; }
    uint32_t sessionID() const { return m_sessionID; }
    bool isImpersonation() const { return m_isImpersonation; }
    bool hasUIAccess() const { return m_hasUIAccess.load(std::memory_order_relaxed); }
    void setUIAccess(bool on) { m_hasUIAccess.store(on, std::memory_order_relaxed); }

    // A new token with the same identity and session, of the kind asked for.
    ZRef<ZAccessToken> duplicate(bool impersonation) const;
    // A new token with the same identity, placed in the session.
    ZRef<ZAccessToken> tokenWithSessionID(uint32_t sessionID) const;

    // An administrator: root, or a member of the "sudo" or "wheel" group.
    bool isAdministrator() const;

protected:
    ZAccessToken() = default;
    ~ZAccessToken() override = default;

private:
    ZRef<ZAccessToken> clone() const;

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;  // supplementary groups, the primary included
    std::string m_userName;       // UTF-8; may be empty for an unknown uid
    bool m_hasSessionID = false;
    uint32_t m_sessionID = 0;
    bool m_isImpersonation = false;
    std::atomic<bool> m_hasUIAccess{false};
};

// The account database, shared by the session stand-ins. Each answers false
// when the account or group is unknown.
bool ZLookupUserName(const char* userName, uid_t* uid, gid_t* gid, std::string* home, std::string* shell);
bool ZLookupUID(uid_t uid, std::string* userName, gid_t* gid, std::string* home, std::string* shell);
bool ZLookupGroupID(const char* groupName, gid_t* gid);
// Every group of the account (primary included); false when it cannot be read.
bool ZGroupsOfUser(const char* userName, gid_t primary, std::vector<gid_t>* groups);
