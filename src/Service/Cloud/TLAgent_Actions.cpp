// The long poll of the gateway ("agentaction") and the actions it answers.
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLAgent.h"
#include "Service/Connection/MTLAgentServer.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"

namespace {
constexpr const char* kLogTag = "TLAgent";
// The party text of a cloud viewer whose request names no machine.
constexpr char kUnknownPeer[] = "cloud:unknown";

ZRef<ZString> K(const char* key) { return ZString::constant(key); }

const char* textOrNull(const ZString* text) { return text && text->UTF8String() ? text->UTF8String() : "(null)"; }

const ZObject* described(const ZDictionary* dictionary) { return dictionary; }

// The texts of an array, in order; other elements are left out.
ZRef<ZMutableArray> textsOf(const ZArray* array) {
    ZRef<ZMutableArray> texts = ZMutableArray::array();
    if (!texts)
        return nullptr;
    for (uint64_t i = 0; i < array->count(); ++i) {
        ZRef<ZObject> element = array->objectAtIndex(i);
        if (ZConformsTo<ZString>(element.get()) && texts->addObject(element.get()).failed())
            return nullptr;
    }
    return texts;
}
}  // namespace

void TLAgent::sendAgentAction(bool freshTimestamp) {
    if (!m_gateway)
        return;
    if (freshTimestamp)
        m_actionTimestamp = now();
    ZRef<ZNumber> ts = ZNumber::numberWithDouble(m_actionTimestamp);
    ZRef<ZDictionary> body = ts ? ZDictionary::dictionaryWithObjectForKey(ts.get(), K("ts").get()) : nullptr;
    ZRef<TLGSMessage> message = body ? m_gateway->messageWithName(K("agentaction").get(), body.get(), /*longPoll=*/true)
                                     : nullptr;
    if (!message) {
        ZLog(kLogTag, this, kZLogWarn, "no long poll: out of memory");
        return;
    }
    message->setTimeout(kActionTimeout);
    message->finishObservers.add(ZSelector::createWithMethod(this, &TLAgent::handleAgentAction));
    message->timeoutObservers.add(ZSelector::createWithMethod(this, &TLAgent::didTimeoutAction));
    // The previous poll is dropped, not cancelled: it has answered already
    // or its answer is no longer wanted.
    if (m_actionMessage) {
        m_actionMessage->finishObservers.removeCallbacksForTarget(this);
        m_actionMessage->timeoutObservers.removeCallbacksForTarget(this);
    }
    m_actionMessage = message;
    message->send();
}

void TLAgent::didTimeoutAction(TLGSMessage* message) {
    ZRef<TLGSMessage> keep(message);
    ZLog(kLogTag, this, kZLogDebug, "didTimeoutAction");
    sendAgentAction(/*freshTimestamp=*/false);
}

void TLAgent::handleAgentAction(TLGSMessage* message, const ZDictionary* reply) {
    ZRef<TLAgent> keepSelf(this);
    ZRef<TLGSMessage> keepMessage(message);
    ZRef<ZDictionary> keepReply(const_cast<ZDictionary*>(reply));
    const int32_t status = message ? message->status() : 0;
    ZRef<ZString> type = reply ? reply->stringForKey(K("msgtype").get()) : nullptr;
    if (status != 0 || !type) {
        ZLog(kLogTag, this, kZLogInfo, "bad action message, status %d", status);
        if (m_gateway)
            m_gateway->requestReconnect(kTLGSReasonServerError);
        return;
    }
    const auto is = [&](const char* name) { return type->isEqual(K(name).get()); };
    if (is("tunnelconnect")) {
        handleTunnelConnect(reply);
    } else if (is("ping")) {
        ZLog(kLogTag, this, kZLogDebug, "ping %N", described(reply));
        m_pongMessage = m_gateway ? m_gateway->messageWithName(K("agentpong").get(), nullptr, /*longPoll=*/false)
                                  : nullptr;
        if (m_pongMessage)
            m_pongMessage->send();
    } else if (is("accesscode")) {
        ZLog(kLogTag, this, kZLogDebug, "accesscode %N", described(reply));
        ZLog(kLogTag, this, kZLogDebug, "ignoring.");
    } else if (is("removeacl")) {
        ZLog(kLogTag, this, kZLogDebug, "removeacl %N", described(reply));
        handleACLAction(reply, /*isRemoval=*/true);
    } else if (is("updateacl")) {
        ZLog(kLogTag, this, kZLogDebug, "updateacl %N", described(reply));
        handleACLAction(reply, /*isRemoval=*/false);
    } else if (is("reportlocation")) {
        ZLog(kLogTag, this, kZLogDebug, "reportlocation");
        locationRequestObservers.fire(static_cast<MObject*>(this));
    } else if (is("timeout")) {
        // Nothing: the poll is simply asked again.
    } else if (is("badges_update")) {
        handleBadgesUpdate(reply);
    } else if (is("chat")) {
        chatObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(keepReply.get()));
    } else if (is("task")) {
        ZLog(kLogTag, this, kZLogDebug, "task %N", described(reply));
        handleTaskAction(reply);
    } else if (is("name_changed")) {
        ZLog(kLogTag, this, kZLogDebug, "name_changed %N", described(reply));
        ZRef<ZObject> name = reply->objectForKey(K("name").get());
        if (name && !ZConformsTo<ZString>(name.get())) {
            ZLog(kLogTag, this, kZLogInfo, "name_changed without a text name; ignored");
        } else {
            m_machineName.reset(ZConformsTo<ZString>(name.get()));
            publishBonjour();
            stateObservers.fire(static_cast<MObject*>(this));
        }
    } else {
        ZLog(kLogTag, this, kZLogDebug, "unknown action type %s, ignoring", textOrNull(type.get()));
    }
    sendAgentAction(/*freshTimestamp=*/true);
}

void TLAgent::handleBadgesUpdate(const ZDictionary* action) {
    ZRef<ZDictionary> counters = action->dictionaryForKey(K("counters").get());
    if (!counters) {
        ZLog(kLogTag, this, kZLogInfo, "badges_update without counters; ignored");
        return;
    }
    ZRef<ZDictionary> query = ZDictionary::dictionaryWithNullTerminatedPairs(
        {K("set-unread-counts").get(), K("query").get(), counters.get(), K("counts").get(), nullptr});
    ZRef<ZArray> content = query ? ZArray::arrayWithObject(query.get()) : nullptr;
    ZRef<ZDictionary> chat = content ? ZDictionary::dictionaryWithNullTerminatedPairs(
                                           {K("iq").get(), K("tag").get(), content.get(), K("content").get(), nullptr})
                                     : nullptr;
    if (!chat) {
        ZLog(kLogTag, this, kZLogWarn, "badges_update not delivered: out of memory");
        return;
    }
    chatObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(chat.get()));
}

void TLAgent::handleACLAction(const ZDictionary* action, bool isRemoval) {
    ZRef<ZArray> users = action->arrayForKey(K("users").get());
    if (!users) {
        ZLog(kLogTag, this, kZLogInfo, "%s without a users list; ignored", isRemoval ? "removeacl" : "updateacl");
        return;
    }
    ZRef<TLAgentSettings> settings = m_settings->copySettings();
    ZRef<ZMutableArray> acl;
    if (isRemoval) {
        ZRef<ZArray> current = settings ? settings->settings()->arrayForKey(K(kTLAgentACL).get()) : nullptr;
        if (!current) {
            ZLog(kLogTag, this, kZLogInfo, "removeacl without an access list; ignored");
            return;
        }
        acl = ZMutableArray::arrayWithArray(current.get());
        for (uint64_t i = 0; acl && i < users->count(); ++i) {
            ZRef<ZObject> user = users->objectAtIndex(i);
            if (ZConformsTo<ZString>(user.get()))
                acl->removeObject(user.get());
        }
    } else {
        acl = textsOf(users.get());
    }
    if (!settings || !acl || settings->settings()->setObjectForKey(acl.get(), K(kTLAgentACL).get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "access list not changed: out of memory");
        return;
    }
    sendSettings(settings.get());
}

void TLAgent::handleTunnelConnect(const ZDictionary* action) {
    ZRef<ZString> token = action->stringForKey(K("token").get());
    ZRef<ZArray> tunnels = action->arrayForKey(K("tunnels").get());
    ZRef<ZString> crypt = action->stringForKey(K("crypt").get());
    ZRef<ZData> cryptKey = action->objectForKeyOfClass<ZData>(K("cryptkey").get());
    ZRef<ZDictionary> userInfo = action->dictionaryForKey(K("userinfo").get());
    ZRef<ZString> machineUID = action->stringForKey(K("machineuid").get());
    ZLog(kLogTag, this, kZLogInfo, "got connection request from %s", textOrNull(machineUID.get()));
    // The key never reaches the log: the line shows a copy without it.
    ZRef<ZMutableDictionary> shown = ZMutableDictionary::dictionaryWithDictionary(action);
    if (shown && shown->objectForKey(K("cryptkey").get()) &&
        shown->setObjectForKey(K("--redacted--").get(), K("cryptkey").get()).failed())
        shown = nullptr;
    if (shown)
        ZLog(kLogTag, this, kZLogDebug, "tunnelconnect %N", static_cast<const ZObject*>(shown.get()));
    if (!token || !tunnels || tunnels->count() == 0 || tunnels->count() > kMaxTunnels) {
        ZLog(kLogTag, this, kZLogInfo, "tunnelconnect without a token or with %llu tunnels; ignored",
             static_cast<unsigned long long>(tunnels ? tunnels->count() : 0));
        return;
    }
    // What the connection server is given: the viewer's user information
    // (empty when the gateway sent none, so nothing is trusted) with the
    // viewer's machine, and the party it is banned or admitted as.
    ZRef<ZMutableDictionary> info = userInfo ? ZMutableDictionary::dictionaryWithDictionary(userInfo.get())
                                             : ZMutableDictionary::dictionary();
    ZRef<ZMutableDictionary> parameters = ZMutableDictionary::dictionary();
    if (!info || !parameters) {
        ZLog(kLogTag, this, kZLogWarn, "tunnelconnect dropped: out of memory");
        return;
    }
    if (machineUID)
        (void)info->setObjectForKey(machineUID.get(), K("machineuid").get());  // checked with the rest below
    else
        info->removeObjectForKey(K("machineuid").get());
    ZRef<ZString> localUID = m_gateway ? m_gateway->machineUID() : nullptr;
    const bool isRCEnabled = m_settings->boolSetting(kTLAgentSettingTLP2);
    const bool isFTEnabled = m_settings->boolSetting(kTLAgentSettingTLPFT);
    auto put = [&](MObject* value, const char* key) {
        return !value || parameters->setObjectForKey(value, K(key).get()).ok();
    };
    ZRef<ZString> peer = machineUID ? machineUID : K(kUnknownPeer);
    ZRef<ZObject> sessionID = m_gateway ? ZRef<ZObject>(m_gateway->sessionId()) : nullptr;
    ZRef<ZDictionary> extraInfo = action->dictionaryForKey(K("info").get());
    if ((machineUID && !info->objectForKey(K("machineuid").get())) || !put(token.get(), "token") ||
        !put(tunnels.get(), "tunnels") || !put(sessionID.get(), "sessionID") || !put(localUID.get(), "localMachineUID") ||
        !put(peer.get(), "peerURL") || !put(crypt.get(), "cryptMethod") || !put(cryptKey.get(), "cryptKey") ||
        !put(info.get(), "userInfo") || !put(extraInfo.get(), "info") ||
        parameters->setBoolForKey(false, K("agentless").get()).failed() ||
        parameters->setBoolForKey(isRCEnabled, K("rcIntentEnabled").get()).failed() ||
        parameters->setBoolForKey(isFTEnabled, K("ftIntentEnabled").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "tunnelconnect dropped: out of memory");
        return;
    }
    if (!m_connectionServer) {
        ZLog(kLogTag, this, kZLogInfo, "tunnelconnect while stopped; not passed on");
        return;
    }
    m_lastTunnelRequest = parameters;
    m_connectionServer->connectHyper(token.get(), tunnels.get(), sessionID.get(), parameters.get(), extraInfo.get());
}
