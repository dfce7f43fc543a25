#include "Engine/TLP/Server/TLPServerSessions.h"

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Input/ZScreenLocker.h"

namespace {

constexpr char kTag[] = "TLPServer";
constexpr char kNewSession[] = "__newSession__";
constexpr char kConsoleSession[] = "__console__";

ZRef<ZString> key(const char* text) {
    return ZString::constant(text);
}

}  // namespace

TLPServerSessions::TLPServerSessions(TLPServer& server, int32_t mode)
    : TLPServerRole(server), m_isBehindService(mode == TLPServer::kAgentLocal) {}

TLPServerSessions::~TLPServerSessions() = default;

void TLPServerSessions::handleUserAuthResponse(ZResult result, ZArray* sessions, bool needUserAgent) {
    {
        Lock lock(m_server.m_lock);
        if (!m_isBehindService)
            m_sessionArray.reset(sessions);
    }
    m_server.m_handshake.handleUserAuthResponse(result, needUserAgent);
}

ZRef<ZString> TLPServerSessions::selectedSession() {
    std::lock_guard<std::mutex> guard(m_selectedSessionLock);
    return m_selectedSession;
}

bool TLPServerSessions::isVirtualSession() {
    Lock lock(m_server.m_lock);
    return m_isVirtualSession;
}

// MARK: Session list and selection

ZResult TLPServerSessions::handleSessionListLocked(const uint8_t*, uint64_t) {
    ZRef<ZArray> sessions = m_sessionArray;
    if (sessions) {
        ZRef<ZString> text;
        ZLog(kTag, &m_server, kZLogDebug, "session list: %s", descriptionOf(sessions.get(), text));
    } else {
        ZLog(kTag, &m_server, kZLogDebug, "session list: empty");
        sessions = ZArray::array();
    }
    ZRef<ZDictionary> root = ZDictionary::dictionaryWithObjectForKey(sessions.get(), key("sessions").get());
    ZRef<ZMutableData> list = root ? ZPropertyList::binaryDataWithPropertyList(root.get()) : nullptr;
    if (!list)
        return ZCheckResult(kZErrFail);
    ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(TLPRecordCoding::writeData(*body, list->bytes(), list->length()));
    (void)m_server.m_dest->sendChannelData(kTLPChannelZeroSessionList, body->bytes(),
                                           body->length());  // a failed send shows on the failure path
    return kZOK;
}

ZResult TLPServerSessions::handleSelectSessionLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    std::string id;
    Z_RETURN_IF_FAILED(TLPRecordCoding::readString(in, id));
    TLPSelectSessionResultRecord reply;
    reply.result = 0;
    if (!id.empty() && m_sessionArray) {
        reply.result = -1;
        ZRef<ZString> wanted = ZString::stringWithUTF8String(id.c_str());
        const uint64_t count = m_sessionArray->count();
        for (uint64_t i = 0; wanted && i < count; ++i) {
            ZRef<ZObject> element = m_sessionArray->objectAtIndex(i);
            ZDictionary* session = ZConformsTo<ZDictionary>(element.get());
            ZRef<ZString> sessionID = session ? session->stringForKey(key("sessionID").get()) : nullptr;
            if (!sessionID || !sessionID->isEqual(wanted.get()))
                continue;
            {
                std::lock_guard<std::mutex> guard(m_selectedSessionLock);
                m_selectedSession = wanted;
            }
            m_isVirtualSession = false;
            ZRef<ZString> text;
            ZLog(kTag, &m_server, kZLogDebug, "selecting session %s", descriptionOf(session, text));
            if (id == kNewSession) {
                ZLog(kTag, &m_server, kZLogDebug, "it is virtual Mac session");
                m_isVirtualSession = true;
            } else if (id != kConsoleSession) {
                ZRef<ZNumber> isConsole = session->numberForKey(key("isConsole").get());
                if (isConsole && !isConsole->boolValue()) {
                    ZLog(kTag, &m_server, kZLogDebug, "it is virtual or RDP session - %s", id.c_str());
                    m_isVirtualSession = true;
                }
            }
            reply.result = 0;
            break;
        }
    }
    ZLog(kTag, &m_server, kZLogDebug, "processed SessSel, session: %s, result: %d.", id.c_str(), static_cast<int>(reply.result));
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroSelectSessionResult,
                                       &reply);  // a failed send shows on the failure path
    return kZOK;
}

// MARK: Owner operations

void TLPServerSessions::setSessionInfo(ZObject* description, ZObject* lockScreen, bool lockAvailable) {
    Lock lock(m_server.m_lock);
    ZRef<ZString> text;
    ZLog(kTag, &m_server, kZLogDebug, "setSessionInfo %s lockAvail %d", descriptionOf(description, text),
         lockAvailable ? 1 : 0);
    m_sessionInfo.reset(description);
    m_lockScreenObject.reset(lockScreen);
    // Reported with every curtain status, so that the agent knows whether
    // locking can work at all.
    m_lockAvailable = lockAvailable;
}

void TLPServerSessions::sendCurtainStatus(uint32_t flags, bool isLocked) {
    Lock lock(m_server.m_lock);
    m_server.m_userProxy.sendCurtainStatusLocked(isLocked, m_lockAvailable, flags);
}

void TLPServerSessions::disconnectByUser() {
    Lock lock(m_server.m_lock);
    ZLog(kTag, &m_server, kZLogDebug, "action user disconnect");
    endSessionLocked(TLPServer::kErrUserDisconnect, "user initiated disconnect");
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerSessions::terminateByExternalRequest() {
    // Sent and stopped under the lock like every other owner operation: the
    // owner calls this from its own thread while the connection runs.
    Lock lock(m_server.m_lock);
    ZLog(kTag, &m_server, kZLogDebug, "terminating by external request");
    if (!m_server.m_isStopped)
        m_server.sendErrorLocked(TLPServer::kErrNoSuitableSession, "no suitable user session");
    endSessionLocked(TLPServer::kErrUserDisconnect, "user initiated disconnect");
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerSessions::endSessionLocked(int32_t code, const char* text) {
    if (!m_server.m_isStopped)
        m_server.sendErrorLocked(code, text);
    m_server.m_channels.markSessionEndedLocked();
    if (ZPerformSelectorAfterDelay(ZSelector::createWithMethod(this, &TLPServerSessions::delayedStop),
                                   m_server.m_runLoop.get(), TLPServer::kDelayedStopSeconds)
            .failed()) {
        // Nothing can run later: stop now rather than never.
        m_server.stopWithErrorLocked(kZOK);
    }
    m_server.m_channels.notifySessionStateLocked(1);
}

void TLPServerSessions::delayedStop() {
    Lock lock(m_server.m_lock);
    ZLog(kTag, &m_server, kZLogDebug, "delayed stopping");
    m_server.stopWithErrorLocked(kZOK);
    m_server.m_queuedCalls.runUnlocking(lock);
}

// MARK: Curtain and secure attention sequence (service side). The proxy
// tells these on its threads; each goes on to the run loop.

void TLPServerSessions::injectSASFromUser() {
    m_server.postToRunLoop(ZSelector::createWithMethod(this, &TLPServerSessions::injectSASFromUserOnLoop));
}

void TLPServerSessions::handleCurtainModeRequest(bool isSet, ZString* message) {
    if (isSet)
        m_server.postToRunLoop(ZSelector::createWithMethod(this, &TLPServerSessions::curtainSetOnLoop)->bind(message));
    else
        m_server.postToRunLoop(ZSelector::createWithMethod(this, &TLPServerSessions::curtainUnsetOnLoop));
}

void TLPServerSessions::handleCurtainQuery() {
    m_server.postToRunLoop(ZSelector::createWithMethod(this, &TLPServerSessions::handleCurtainQueryOnLoop));
}

void TLPServerSessions::injectSASFromUserOnLoop() {
    {
        Lock lock(m_server.m_lock);
        ZLog(kTag, &m_server, kZLogDebug, "injectSASFromUser");
    }
    // Performed with the lock released: the system's library may take time.
    if (ZResult result = ZSASEmitter::sendSAS(); result.failed())
        ZLog(kTag, &m_server, kZLogInfo, "secure attention sequence failed: %d", result.code());
}

void TLPServerSessions::curtainSetOnLoop(ZString* message) {
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    {
        Lock lock(m_server.m_lock);
        ZLog(kTag, &m_server, kZLogDebug, "set curtain mode request");
    }
    if (message)
        (void)info->setObjectForKey(message, key("message").get());  // both non-null: cannot fail but for memory
    (void)info->setObjectForKey(&m_server, key("tlpserver").get());       // likewise
    // Delivered at once, with our lock released: the owner answers with
    // sendCurtainStatus.
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->postNotificationName(key("lockScreen").get(), &m_server, info.get());
}

void TLPServerSessions::curtainUnsetOnLoop() {
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    {
        Lock lock(m_server.m_lock);
        ZLog(kTag, &m_server, kZLogDebug, "unset curtain mode request");
    }
    (void)info->setObjectForKey(&m_server, key("tlpserver").get());  // both non-null: cannot fail but for memory
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->postNotificationName(key("unlockScreen").get(), &m_server, info.get());
}

void TLPServerSessions::handleCurtainQueryOnLoop() {
    // No locker on this machine: the screen counts as not locked.
    ZRef<ZScreenLocker> locker = ZScreenLocker::sharedLocker();
    const bool isLocked = locker && locker->isLocked();
    Lock lock(m_server.m_lock);
    ZLog(kTag, &m_server, kZLogDebug, "query curtain mode status, is locked %d", isLocked ? 1 : 0);
    m_server.m_userProxy.sendCurtainStatusLocked(isLocked, m_lockAvailable, 0);
}

// MARK: Agent side

void TLPServerSessions::sasNotificationReceived(ZNotification*) {
    m_server.postToRunLoop(ZSelector::createWithMethod(this, &TLPServerSessions::sasNotificationOnLoop));
}

void TLPServerSessions::sasNotificationOnLoop() {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped || !m_server.m_dest) {
        ZLog(kTag, &m_server, kZLogDebug, "no transport to injectSAS");
        return;
    }
    ZLog(kTag, &m_server, kZLogDebug, "telling daemon to do SAS");
    (void)m_server.m_dest->sendSASRequest();  // a failed send shows on the failure path
}

void TLPServerSessions::handlePeerInfo(ZDictionary* info) {
    Lock lock(m_server.m_lock);
    ZLog(kTag, &m_server, kZLogDebug, "Got peer info");
    if (!m_isBehindService || !info)
        return;
    if (ZRef<ZString> target = info->stringForKey(key("targetMachineID").get()))
        m_server.m_params->targetMachineID = target;
    ZRef<ZString> text;
    ZLog(kTag, &m_server, kZLogDebug, "%s", descriptionOf(info, text));
}
