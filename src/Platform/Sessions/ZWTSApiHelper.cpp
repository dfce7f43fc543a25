#include "Platform/Sessions/ZWTSApiHelper.h"

#include <errno.h>
#include <unistd.h>

#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionSourceLogind.h"
#include "Platform/Sessions/ZSessionTable.h"

Z_DEFINE_CLASS_NAME(ZWTSApiHelper);
Z_REGISTER_CLASS(ZWTSApiHelper, &ZWTSApiHelper::create);

namespace {

constexpr const char* kTag = "WTSApiHelper";

// The error number logged for a failed query: the source's code as errno
// where it has one.
uint32_t errorNumber(ZResult result) {
    switch (result.code()) {
    case kZErrNotFound:
    case kZErrFileNotFound:
        return ENOENT;
    case kZErrNoPermission:
    case kZErrFileAccessDenied:
        return EACCES;
    default:
        return static_cast<uint32_t>(-result.code());
    }
}

}  // namespace

ZRef<ZObject> ZWTSApiHelper::create() {
    ZRef<ZWTSApiHelper> helper(new ZWTSApiHelper);
    helper->m_source = systemSessionSource();
    return helper;
}

ZRef<ZWTSApiHelper> ZWTSApiHelper::sharedInstance() { return ZSharedInstance<ZWTSApiHelper>(); }

ZRef<ZWTSApiHelper> ZWTSApiHelper::helperWithSource(ZRef<MSessionSource> source) {
    ZRef<ZWTSApiHelper> helper(new ZWTSApiHelper);
    helper->m_source = std::move(source);
    return helper;
}

ZRef<MSessionSource> ZWTSApiHelper::systemSessionSource() {
    if (ZSessionSourceLogind::isAvailable())
        return ZRef<MSessionSource>(ZSessionSourceLogind::create());
    ZLog(kTag, nullptr, kZLogDebug, "logind is not running, sessions come from the running user's display.");
    return ZRef<MSessionSource>(ZSessionTable::tableForRunningUser());
}

void* ZWTSApiHelper::conformsTo(ZClassName name) { return ZConformsToChain<ZWTSApiHelper, ZObject>(this, name); }

ZRef<MSessionSource> ZWTSApiHelper::sessionSource() {
    std::lock_guard<std::mutex> lock(m_sourceLock);
    return m_source;
}

void ZWTSApiHelper::setSessionSource(ZRef<MSessionSource> source) {
    ZRef<MSessionSource> old;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        old = std::move(m_source);
        m_source = std::move(source);
    }
}

ZResult ZWTSApiHelper::enumerateSessions(std::vector<uint32_t>& sessionIDs) {
    ZRef<MSessionSource> source = sessionSource();
    if (!source)
        return kZErrFail;
    return source->enumerateSessions(sessionIDs);
}

ZResult ZWTSApiHelper::activeConsoleSessionID(uint32_t& sessionID) {
    ZRef<MSessionSource> source = sessionSource();
    if (!source || source->activeConsoleSessionID(sessionID).failed())
        return kZErrFail;
    return kZOK;
}

ZResult ZWTSApiHelper::processSessionID(uint32_t& sessionID) {
    ZRef<MSessionSource> source = sessionSource();
    ZResult result = source ? source->processSessionID(sessionID) : ZResult(kZErrFail);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "ProcessIdToSessionId failed with error [%lu].", errorNumber(result));
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZWTSApiHelper::sessionEntry(uint32_t sessionID, ZSessionEntry& entry) {
    ZRef<MSessionSource> source = sessionSource();
    if (!source)
        return kZErrFail;
    return source->sessionEntry(sessionID, entry);
}

ZResult ZWTSApiHelper::sessionUserName(uint32_t sessionID, ZRef<ZString>& userName) {
    ZSessionEntry entry;
    ZResult result = sessionEntry(sessionID, entry);
    ZRef<ZString> name = result.ok() ? ZString::stringWithUTF8String(entry.userName.c_str()) : nullptr;
    if (!name) {
        ZLog(kTag, this, kZLogDebug, "cannot query user name for session [%lu] with error [%lu].", sessionID,
             errorNumber(result.failed() ? result : ZResult(kZErrFail)));
        return kZErrFail;
    }
    userName = std::move(name);
    return kZOK;
}

ZResult ZWTSApiHelper::sessionDomainName(uint32_t sessionID, ZRef<ZString>& domainName) {
    ZSessionEntry entry;
    ZResult result = sessionEntry(sessionID, entry);
    ZRef<ZString> name;
    if (result.ok())
        name = ZString::stringWithUTF8String(entry.domainName.empty() ? "." : entry.domainName.c_str());
    if (!name) {
        ZLog(kTag, this, kZLogDebug, "cannot query domain for session [%lu] with error [%lu].", sessionID,
             errorNumber(result.failed() ? result : ZResult(kZErrFail)));
        return kZErrFail;
    }
    domainName = std::move(name);
    return kZOK;
}

ZResult ZWTSApiHelper::sessionState(uint32_t sessionID, int32_t& state) {
    ZSessionEntry entry;
    ZResult result = sessionEntry(sessionID, entry);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "cannot query session state for session [%lu] with error [%lu].", sessionID,
             errorNumber(result));
        return kZErrFail;
    }
    state = entry.state;
    return kZOK;
}

ZResult ZWTSApiHelper::sessionInformation(uint32_t sessionID, double& logonTime) {
    ZSessionEntry entry;
    ZResult result = sessionEntry(sessionID, entry);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to query session information for session [%lu] with error [%lu].", sessionID,
             errorNumber(result));
        return kZErrFail;
    }
    logonTime = entry.logonTime;
    return kZOK;
}

ZResult ZWTSApiHelper::sessionInformationEx(uint32_t sessionID, int32_t& lockState) {
    ZRef<MSessionSource> source = sessionSource();
    int32_t state = kZSessionLockUnknown;
    ZResult result = source ? source->lockState(sessionID, state) : ZResult(kZErrFail);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to query session information ex for session [%lu] with error [%lu].",
             sessionID, errorNumber(result));
        return kZErrFail;
    }
    lockState = state == kZSessionLocked ? kZSessionLocked : kZSessionUnlocked;
    return kZOK;
}

ZResult ZWTSApiHelper::sessionProtocol(uint32_t sessionID, int32_t& protocol) {
    ZSessionEntry entry;
    ZResult result = sessionEntry(sessionID, entry);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to query client info for session [%lu] with error [%lu].", sessionID,
             errorNumber(result));
        return kZErrFail;
    }
    switch (entry.protocol) {
    case kZSessionProtocolConsole:
    case kZSessionProtocolCitrix:
    case kZSessionProtocolRDP:
        protocol = entry.protocol;
        break;
    default:
        ZLog(kTag, this, kZLogWarn, "unknown protocol type [%lu].", static_cast<uint32_t>(entry.protocol));
        protocol = kZSessionProtocolUnknown;
        break;
    }
    return kZOK;
}

ZRef<ZAccessToken> ZWTSApiHelper::sessionUserToken(ZSystemSession* session, bool useProcessToken) {
    if (!session)
        return nullptr;
    ZRef<ZString> idText = session->sessionID();
    int64_t value = -1;
    if (!idText || idText->parseInteger(&value, 10).failed() || value < 0 || value > UINT32_MAX)
        return nullptr;
    uint32_t sessionID = static_cast<uint32_t>(value);
    if (useProcessToken)
        return processTokenForSession(sessionID);

    ZSessionEntry entry;
    ZResult result = sessionEntry(sessionID, entry);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to get token for session [%lu] with error [%lu].", sessionID,
             errorNumber(result));
        return nullptr;
    }
    if (entry.userName.empty()) {
        ZLog(kTag, this, kZLogDebug, "session [%lu] has no token.", sessionID);
        return nullptr;
    }
    // Only root may act as another user; a process that is not root gets
    // the token of its own sessions only.
    if (geteuid() != 0 && entry.uid != geteuid()) {
        ZLog(kTag, this, kZLogDebug, "failed to get token for session [%lu] with error [%lu].", sessionID,
             static_cast<uint32_t>(EPERM));
        return nullptr;
    }
    std::vector<gid_t> groups = entry.groups;
    if (groups.empty() && !ZGroupsOfUser(entry.userName.c_str(), entry.gid, &groups))
        groups.assign(1, entry.gid);
    ZRef<ZAccessToken> token = ZAccessToken::tokenWithIdentity(entry.uid, entry.gid, std::move(groups),
                                                               entry.userName);
    if (!token) {
        ZLog(kTag, this, kZLogDebug, "failed to get token for session [%lu] with error [%lu].", sessionID,
             static_cast<uint32_t>(EINVAL));
        return nullptr;
    }
    return token->tokenWithSessionID(sessionID);
}

ZRef<ZAccessToken> ZWTSApiHelper::processTokenForSession(uint32_t sessionID) {
    ZRef<ZAccessToken> own = ZAccessToken::processToken();
    if (!own) {
        ZLog(kTag, this, kZLogDebug, "failed to get process token with error [%lu].", static_cast<uint32_t>(ENOMEM));
        return nullptr;
    }
    ZRef<ZAccessToken> placed = own->tokenWithSessionID(sessionID);
    if (!placed)
        ZLog(kTag, this, kZLogDebug, "failed to adjust token session with error [%lu].", static_cast<uint32_t>(ENOMEM));
    return placed;
}

ZRef<ZAccessToken> ZWTSApiHelper::duplicateToken(ZRef<ZAccessToken>& token, bool closeSource, bool allAccess,
                                                 bool impersonation) {
    (void)allAccess;
    if (!token)
        return nullptr;
    ZRef<ZAccessToken> copy = token->duplicate(impersonation);
    if (!copy)
        ZLog(kTag, this, kZLogDebug, "token duplicaiton failed with error [%lu].", static_cast<uint32_t>(ENOMEM));
    if (closeSource)
        token = nullptr;
    return copy;
}

ZResult ZWTSApiHelper::enableUIAccess(ZAccessToken* token) {
    if (!token)
        return kZErrFail;
    token->setUIAccess(true);
    return kZOK;
}
