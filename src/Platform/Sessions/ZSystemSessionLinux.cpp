#include "Platform/Sessions/ZSystemSessionLinux.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/MSessionSource.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSystemUserTokenPosix.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

Z_DEFINE_CLASS_NAME(ZSystemSessionLinux);

namespace {

constexpr const char* kTag = "SystemSession";

bool stringsEqual(const ZString* a, const ZString* b) {
    if (!a || !b)
        return a == b;
    return a->isEqual(b);
}

const char* textOr(const ZString* text, const char* fallback) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : fallback;
}

bool equalsIgnoringASCIICase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

struct ZSystemSessionLinux::Snapshot {
    uint32_t sessionID = 0;
    ZRef<ZString> userName;
    ZRef<ZString> domainName;
    ZRef<ZString> lockDetail;
    int32_t protocol = 0;
    bool isOnConsole = false;
    int32_t state = 0;
    double logonTime = 0;
    bool hasNoUser = false;
    int32_t lockState = 2;

    bool isRoot() const { return hasNoUser || lockState == kZSessionLocked; }
};

ZRef<ZSystemSessionLinux> ZSystemSessionLinux::create(uint32_t sessionID, ZAccessToken* token,
                                                      ZWTSApiHelper* helper) {
    if (!helper)
        return nullptr;
    ZRef<ZString> userName, domainName;
    int32_t state = 0, protocol = 0;
    double logonTime = 0;
    if (helper->sessionUserName(sessionID, userName).failed() ||
        helper->sessionDomainName(sessionID, domainName).failed() ||
        helper->sessionState(sessionID, state).failed() || helper->sessionInformation(sessionID, logonTime).failed() ||
        helper->sessionProtocol(sessionID, protocol).failed())
        return nullptr;

    ZRef<ZSystemSessionLinux> record(new ZSystemSessionLinux);
    uint32_t consoleID = 0;
    record->m_helper.reset(helper);
    record->m_sessionID = sessionID;
    record->m_userName = std::move(userName);
    record->m_domainName = std::move(domainName);
    record->m_state = state;
    record->m_logonTime = logonTime;
    record->m_protocol = protocol;
    record->m_isOnConsole = helper->activeConsoleSessionID(consoleID).ok() && consoleID == sessionID;
    record->m_lockState = kZSessionLockUnknown;
    if (record->m_userName->length() > 0) {
        record->m_hasNoUser = false;
        if (record->m_isOnConsole) {
            int32_t lockState = kZSessionLockUnknown;
            if (helper->sessionInformationEx(sessionID, lockState).ok())
                record->m_lockState = lockState;
            else
                ZLog(kTag, record.get(), kZLogDebug, "failed to query lock state for session [%lu].", sessionID);
        }
    } else {
        record->m_hasNoUser = true;
    }
    if (token)
        record->setUserToken(token);
    return record;
}

ZRef<ZString> ZSystemSessionLinux::sessionIDString(uint32_t sessionID) {
    return ZString::stringWithFormat("%u", sessionID);
}

const char* ZSystemSessionLinux::stateName(int32_t state) {
    static const char* const kNames[] = {"active", "connected", "connect query", "shadow", "disconnected",
                                         "idle",   "listen",    "reset",         "down",   "init"};
    if (state < 0 || state >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0]))
        return "unknown";
    return kNames[state];
}

const char* ZSystemSessionLinux::lockStateName(int32_t lockState) {
    if (lockState == kZSessionLocked)
        return "locked";
    if (lockState == kZSessionUnlocked)
        return "unlocked";
    return "unknown";
}

ZRef<ZString> ZSystemSessionLinux::computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return nullptr;
    if (char* dot = std::strchr(name, '.'))
        *dot = '\0';
    if (!*name)
        return nullptr;
    return ZString::stringWithUTF8String(name);
}

ZRef<ZString> ZSystemSessionLinux::qualifiedUserName(const ZString* userName) {
    const char* utf8 = userName ? userName->UTF8String() : nullptr;
    if (!utf8)
        return nullptr;
    std::string name = utf8;
    std::string domain, user;
    size_t backslash = name.find('\\');
    if (backslash != std::string::npos) {
        domain = name.substr(0, backslash);
        user = name.substr(backslash + 1);
    } else if (name.find('@') != std::string::npos) {
        return ZString::stringWithUTF8String(name.c_str());
    } else {
        domain = ".";
        user = name;
    }
    if (domain == ".") {
        ZRef<ZString> computer = computerName();
        if (!computer) {
            ZLog(kTag, nullptr, kZLogDebug, "failed to get computer name with error [%lu].", static_cast<uint32_t>(errno));
            return nullptr;
        }
        domain = computer->UTF8String();
    }
    return ZString::stringWithUTF8String((domain + "\\" + user).c_str());
}

ZResult ZSystemSessionLinux::accountSID(const ZString* qualifiedName, uid_t& uid) {
    const char* utf8 = qualifiedName ? qualifiedName->UTF8String() : nullptr;
    if (!utf8 || !*utf8) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to get user sid length with error [%lu].", static_cast<uint32_t>(EINVAL));
        return kZErrFail;
    }
    std::string name = utf8;
    std::string account = name;
    size_t backslash = name.find('\\');
    if (backslash != std::string::npos) {
        std::string domain = name.substr(0, backslash);
        ZRef<ZString> computer = computerName();
        if (domain == "." || (computer && equalsIgnoringASCIICase(domain, computer->UTF8String())))
            account = name.substr(backslash + 1);
    }
    if (!ZLookupUserName(account.c_str(), &uid, nullptr, nullptr, nullptr)) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to get user sid with error [%lu].", static_cast<uint32_t>(ENOENT));
        return kZErrFail;
    }
    return kZOK;
}

int32_t ZSystemSessionLinux::userType(const char* nameForLog, const ZAccessToken* token) {
    const char* name = nameForLog && *nameForLog ? nameForLog : "<empty user>";
    if (!token) {
        ZLog(kTag, nullptr, kZLogDebug, "user [%s] has no token.", name);
        return 0;
    }
    if (token->isAdministrator())
        return 1;
    // No split tokens here: every other user has the default elevation type.
    ZLog(kTag, nullptr, kZLogDebug, "user [%s] elevation type [%d].", name, 1);
    return 0;
}

ZSystemSessionLinux::~ZSystemSessionLinux() = default;

void* ZSystemSessionLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemSessionLinux, ZObject, ZSystemSession>(this, name);
}

ZSystemSessionLinux::Snapshot ZSystemSessionLinux::snapshot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    Snapshot s;
    s.sessionID = m_sessionID;
    s.userName = m_userName;
    s.domainName = m_domainName;
    s.lockDetail = m_lockDetail;
    s.protocol = m_protocol;
    s.isOnConsole = m_isOnConsole;
    s.state = m_state;
    s.logonTime = m_logonTime;
    s.hasNoUser = m_hasNoUser;
    s.lockState = m_lockState;
    return s;
}

bool ZSystemSessionLinux::isEqual(const ZObject* other) const {
    if (other == this)
        return true;
    auto* record = ZConformsTo<ZSystemSessionLinux>(const_cast<ZObject*>(other));
    if (!record)
        return false;
    // One lock at a time: two records compared from two threads in opposite
    // order never wait for each other.
    Snapshot mine = snapshot();
    Snapshot theirs = record->snapshot();
    return mine.sessionID == theirs.sessionID && stringsEqual(mine.userName.get(), theirs.userName.get()) &&
           stringsEqual(mine.lockDetail.get(), theirs.lockDetail.get()) &&
           stringsEqual(mine.domainName.get(), theirs.domainName.get()) && mine.state == theirs.state &&
           mine.protocol == theirs.protocol && std::fabs(mine.logonTime - theirs.logonTime) <= 1e-6 &&
           mine.isOnConsole == theirs.isOnConsole && mine.isRoot() == theirs.isRoot();
}

ZRef<ZString> ZSystemSessionLinux::description() const {
    Snapshot s = snapshot();
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    text->appendFormat("[%llu", static_cast<uint64_t>(s.sessionID));
    if (s.hasNoUser)
        text->appendFormat(", login");
    text->appendFormat("] %s (%s\\%s", stateName(s.state), textOr(s.domainName.get(), "."),
                       textOr(s.userName.get(), "."));
    if (s.lockDetail || s.isOnConsole) {
        text->appendFormat(", lock state %s", lockStateName(s.lockState));
        if (s.lockDetail)
            text->appendFormat(", %s", textOr(s.lockDetail.get(), ""));
        if (s.isOnConsole)
            text->appendFormat(", on console");
    }
    text->appendFormat(", logon time %f", s.logonTime);
    ZRef<ZString> kind = type();
    text->appendFormat(", type %s)\n", textOr(kind.get(), "unknown"));
    return ZRef<ZString>(std::move(text));
}

ZRef<ZString> ZSystemSessionLinux::sessionID() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return sessionIDString(m_sessionID);
}

ZRef<ZString> ZSystemSessionLinux::userName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userName;
}

ZRef<ZString> ZSystemSessionLinux::domainName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_domainName;
}

ZRef<ZString> ZSystemSessionLinux::lockDetail() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lockDetail;
}

bool ZSystemSessionLinux::isOnConsole() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_isOnConsole;
}

bool ZSystemSessionLinux::isRoot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hasNoUser || m_lockState == kZSessionLocked;
}

ZRef<ZString> ZSystemSessionLinux::type() const {
    int32_t protocol = this->protocol();
    switch (protocol) {
    case kZSessionProtocolConsole:
        return ZString::constant("console");
    case kZSessionProtocolCitrix:
        return ZString::constant("citrix");
    case kZSessionProtocolRDP:
        return ZString::constant("rdp");
    default:
        ZLog(kTag, this, kZLogWarn, "wrong session protocol %u.", static_cast<uint32_t>(protocol));
        return ZString::constant("unknown");
    }
}

bool ZSystemSessionLinux::isActive() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state == kZSessionStateActive || m_state == kZSessionStateConnected ||
           m_state == kZSessionStateConnectQuery;
}

bool ZSystemSessionLinux::platformFlagA() const { return false; }

bool ZSystemSessionLinux::platformFlagB() const { return false; }

bool ZSystemSessionLinux::isOwnedByUser(const ZString* testedName, MObject* testedToken, bool allowAdministrator) {
    const char* testedText = testedName && testedName->length() > 0 ? textOr(testedName, "<empty>") : "<empty>";
    ZLog(kTag, this, kZLogDebug, "checking if owned by [%s].", testedText);
    if (isRoot()) {
        ZLog(kTag, this, kZLogDebug, "root session, not owned.");
        return false;
    }

    Snapshot s = snapshot();
    ZRef<ZString> sessionQualified = ZString::stringWithFormat("%s\\%s", textOr(s.domainName.get(), "."),
                                                               textOr(s.userName.get(), ""));
    ZLog(kTag, this, kZLogDebug, "session qualified username is [%s].", textOr(sessionQualified.get(), ""));
    uid_t sessionUID = 0;
    if (accountSID(sessionQualified.get(), sessionUID).failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to get SID for session's user.");
        return false;
    }

    ZRef<ZString> testedQualified = qualifiedUserName(testedName);
    ZLog(kTag, this, kZLogDebug, "tested qualified username is [%s].", textOr(testedQualified.get(), "<empty>"));
    if (!testedQualified)
        return false;
    uid_t testedUID = 0;
    if (accountSID(testedQualified.get(), testedUID).failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to get SID for [%s].", textOr(testedQualified.get(), ""));
        return false;
    }
    if (sessionUID == testedUID) {
        ZLog(kTag, this, kZLogDebug, "SIDs are equal, user own session.");
        return true;
    }
    ZLog(kTag, this, kZLogDebug, "sid equality check failed, returned error [%lu].", static_cast<uint32_t>(0));

    // Session side: the kept token, else the session user's token.
    int32_t sessionType = 0;
    ZRef<ZAccessToken> sessionToken = userToken();
    ZRef<ZWTSApiHelper> helper;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        helper = m_helper;
    }
    if (!sessionToken && helper)
        sessionToken = helper->sessionUserToken(this, /*useProcessToken=*/false);
    if (sessionToken && helper) {
        ZRef<ZAccessToken> impersonation = helper->duplicateToken(sessionToken, /*closeSource=*/true,
                                                                  /*allAccess=*/false, /*impersonation=*/true);
        sessionType = userType(textOr(sessionQualified.get(), ""), impersonation.get());
    }

    ZSystemUserTokenPosix* tested = ZConformsTo<ZSystemUserTokenPosix>(testedToken);
    ZAccessToken* testedHandle = tested ? tested->handle() : nullptr;
    ZLog(kTag, this, kZLogDebug, "token handle %p", static_cast<void*>(testedHandle));
    int32_t testedType = userType(textOr(testedQualified.get(), ""), testedHandle);
    ZLog(kTag, this, kZLogDebug, "session user type [%d], tested user type [%d].", sessionType, testedType);
    return sessionType < testedType && allowAdministrator;
}

uint32_t ZSystemSessionLinux::sessionNumber() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessionID;
}

int32_t ZSystemSessionLinux::state() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

int32_t ZSystemSessionLinux::lockState() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lockState;
}

int32_t ZSystemSessionLinux::protocol() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_protocol;
}

double ZSystemSessionLinux::logonTime() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logonTime;
}

ZRef<ZAccessToken> ZSystemSessionLinux::userToken() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userToken;
}

void ZSystemSessionLinux::setUserToken(ZAccessToken* token) {
    ZRef<ZAccessToken> copy = token ? token->duplicate(/*impersonation=*/false) : nullptr;
    ZRef<ZAccessToken> old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old = std::move(m_userToken);
        m_userToken = std::move(copy);
    }
}

void ZSystemSessionLinux::closeUserToken() {
    ZRef<ZAccessToken> old;
    std::lock_guard<std::mutex> lock(m_lock);
    old = std::move(m_userToken);
}
