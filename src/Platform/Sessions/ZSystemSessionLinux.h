// ZSystemSessionLinux: one session record of the session manager, filled
// from the WTS helper when it is made: user, domain, connect state, logon
// time, protocol, whether it is on the console and, for a console session
// with a user, its lock state. It may keep the session user's token.
//
// Made by create only (not registered). Log tag "SystemSession". Any thread:
// every field is read and written under the record's lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"

class ZAccessToken;
class ZString;
class ZWTSApiHelper;

class ZSystemSessionLinux : public ZObject, public ZSystemSession {
    Z_DECLARE_CLASS();

public:
    // A new record for the session, asking the helper; with a token, a
    // duplicate of it is kept. Null when any query fails.
    static ZRef<ZSystemSessionLinux> create(uint32_t sessionID, ZAccessToken* token, ZWTSApiHelper* helper);

    // The session id as text ("%u").
    static ZRef<ZString> sessionIDString(uint32_t sessionID);
    // "active", "connected", ... "init"; "unknown" for other values.
    static const char* stateName(int32_t state);
    // "locked", "unlocked", else "unknown".
    static const char* lockStateName(int32_t lockState);
    // 1 for an administrator's token, else 0; also 0 without a token (no
    // token proves nothing about the user). nameForLog only goes to the log.
    static int32_t userType(const char* nameForLog, const ZAccessToken* token);
    // "DOMAIN\user": the domain before the first backslash is kept, "." (or
    // none) becomes the computer's name; "user@realm" is answered whole.
    // Null when the computer's name cannot be read.
    static ZRef<ZString> qualifiedUserName(const ZString* userName);
    // The account's user id. A name of the computer's own domain (the
    // computer's name or ".") is looked up by its user part; any other name
    // whole, as domain accounts are known to the system. -1 for an unknown
    // account.
    static ZResult accountSID(const ZString* qualifiedName, uid_t& uid);
    // The computer's name: the host name up to its first dot.
    static ZRef<ZString> computerName();

    void* conformsTo(ZClassName name) override;
    // Equal: another record with the same id, user, lock detail, domain,
    // state, protocol, on-console flag and root-ness and a logon time within
    // 1e-6 s. The token and the lock state itself are not compared.
    bool isEqual(const ZObject* other) const override;
    ZRef<ZString> description() const override;

    // ZSystemSession.
    ZRef<ZString> sessionID() const override;
    ZRef<ZString> userName() const override;
    ZRef<ZString> domainName() const override;
    ZRef<ZString> lockDetail() const override;
    bool isOnConsole() const override;
    bool isRoot() const override;
    ZRef<ZString> type() const override;
    bool isActive() const override;
    bool platformFlagA() const override;
    bool isOwnedByUser(const ZString* userName, MObject* userToken, bool allowAdministrator) override;
    bool platformFlagB() const override;

    uint32_t sessionNumber() const;
    int32_t state() const;
    int32_t lockState() const;
    int32_t protocol() const;
    double logonTime() const;
    // The kept token (not duplicated), or null.
    ZRef<ZAccessToken> userToken() const;
    // Keeps a duplicate of the token (none for null), dropping the old one.
    void setUserToken(ZAccessToken* token);
    void closeUserToken();

protected:
    ZSystemSessionLinux() = default;
    ~ZSystemSessionLinux() override;

private:
    // A consistent copy of the compared fields, taken under the lock.
    struct Snapshot;
    Snapshot snapshot() const;

    mutable std::mutex m_lock;  // guards every field below
    ZRef<ZWTSApiHelper> m_helper;  // asked for the session's token by isOwnedByUser
    ZRef<ZAccessToken> m_userToken;
    uint32_t m_sessionID = 0;
    ZRef<ZString> m_userName;
    ZRef<ZString> m_domainName;
    ZRef<ZString> m_lockDetail;  // never set here
    int32_t m_protocol = 0;
    bool m_isOnConsole = false;
    int32_t m_state = 0;
    double m_logonTime = 0;
    bool m_hasNoUser = false;
    int32_t m_lockState = 2;
};
