#include "Agent/Chat/TLChat.h"

#include <algorithm>

#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/TLChatEnvelope.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLChat);

namespace {

ZRef<ZObject> createChat() { return ZRef<ZObject>(TLChat::create(nullptr).get()); }

ZRef<ZString> K(const char* literal) { return TLChatEnvelope::key(literal); }

}  // namespace

Z_REGISTER_CLASS(TLChat, &createChat);

ZRef<TLChat> TLChat::sharedChat() { return ZSharedInstance<TLChat>(); }

ZRef<TLChat> TLChat::create(TLChatClock* clock) { return ZMakeRef(new TLChat(clock)); }

TLChat::TLChat(TLChatClock* clock) : m_clock(clock ? ZRef<TLChatClock>(clock) : TLChatClock::create()) {
    ZLog(kLogTag, this, kZLogDebug, "created");
}

TLChat::~TLChat() {
    detachLink();
    for (const ZRef<TLChatDialog>& dialog : m_dialogs)
        dialog->detachFromChat();
}

void* TLChat::conformsTo(ZClassName name) { return ZConformsToChain<TLChat, ZObject, MTLChat>(this, name); }

// MARK: The link

void TLChat::detachLink() {
    if (!m_link)
        return;
    m_link->chatStateListeners.removeCallbacksForTarget(this);
    m_link->chatMessageListeners.removeCallbacksForTarget(this);
    m_link = nullptr;
}

void TLChat::setCloudConnection(MTLChatDelegate* link) {
    detachLink();
    if (!link)
        return;
    m_link = ZRef<MTLChatDelegate>(link);
    link->chatStateListeners.add(ZSelector::createWithMethod(this, &TLChat::postConnectionStateChanged));
    link->chatMessageListeners.add(ZSelector::createWithMethod(this, &TLChat::postChatContent));
    connectionStateChanged();
}

ZRef<MTLChatDelegate> TLChat::agentLink() { return m_link; }

void TLChat::sendEnvelope(ZDictionary* envelope) {
    if (!m_link)
        return;
    // The link answers kZOK whatever becomes of the message: a text that
    // never gets its acknowledgement is sent again on the next report.
    (void)m_link->sendChatMessage(envelope);
}

void TLChat::postConnectionStateChanged() {
    ZResult posted = ZPerformSelector(ZSelector::createWithMethod(this, &TLChat::connectionStateChanged), nullptr,
                                      /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "cannot reach the GUI thread with a state change: %d", posted.code());
}

void TLChat::postChatContent(ZDictionary* content) {
    if (!content)
        return;
    // Queued, never run at once, so that a message cannot overtake a state
    // change posted before it.
    ZRef<ZSelector> selector =
        ZSelector::createWithMethod(this, &TLChat::didReceiveChatContent)->bind(ZSelectorArg(content));
    ZResult posted = ZPerformSelector(std::move(selector), nullptr, /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "cannot reach the GUI thread with chat content: %d", posted.code());
}

void TLChat::connectionStateChanged() {
    if (!m_link)
        return;
    const bool isConnected = m_link->isConnected();
    const bool isLoggedIn = m_link->isLoggedIn();
    ZLog(kLogTag, this, kZLogDebug, "connected: %d, logged in: %d", isConnected, isLoggedIn);
    if (!isConnected || !isLoggedIn) {
        ZLog(kLogTag, this, kZLogDebug, "clearing all dialogs.");
        dropAllDialogs();
        dialogsChangedListeners.fire(this);
        return;
    }
    sendEnvelope(TLChatEnvelope::query("get-chats").get());
    resendPendingMessages();
}

void TLChat::dropAllDialogs() {
    for (const ZRef<TLChatDialog>& dialog : m_dialogsByID)
        dialog->detachFromChat();
    m_dialogsByID.clear();
    m_dialogs.clear();
}

void TLChat::resendPendingMessages() {
    std::vector<ZRef<ZMutableDictionary>> envelopes;
    for (const ZRef<TLChatDialog>& dialog : m_dialogsByID)
        if (dialog->hasPendingMessages())
            envelopes.push_back(dialog->pendingMessagesEnvelope());
    for (const ZRef<ZMutableDictionary>& envelope : envelopes)
        sendEnvelope(envelope.get());
}

// MARK: Incoming

void TLChat::didReceiveChatContent(ZDictionary* content) {
    if (!content)
        return;
    ZRef<ZString> dialogID = TLChatEnvelope::stringValue(content, "chatuid");
    if (!dialogID) {
        ZRef<ZObject> tag = content->objectForKey(K("tag").get());
        if (TLChatEnvelope::isString(tag.get(), "iq"))
            handleQueryResults(content);
        return;
    }
    ZRef<TLChatDialog> dialog(findDialog(dialogID.get()));
    if (!dialog) {
        ZLog(kLogTag, this, kZLogDebug, "no dialog with id: %s, dialogs: %d.", dialogID->UTF8String(),
             static_cast<int32_t>(m_dialogsByID.size()));
        return;
    }
    if (!dialog->handleContent(content))
        return;
    // Only the batch's last message is described, whatever came before it.
    ZRef<ZArray> items = TLChatEnvelope::arrayValue(content, "content");
    ZRef<ZObject> last = items ? items->lastObject() : nullptr;
    auto* message = ZConformsTo<ZDictionary>(last.get());
    ZRef<ZNumber> status = TLChatEnvelope::integerValue(message, "status");
    ZRef<ZString> from = TLChatEnvelope::stringValue(message, "from");
    ZRef<ZString> body = TLChatEnvelope::stringValue(message, "body");
    if (!status || !from || !body)
        return;
    ZRef<ZMutableDictionary> description = ZMutableDictionary::dictionary();
    // Setting into a new dictionary fails only when memory runs out.
    (void)description->setObjectForKey(ZNumber::numberWithBool(status->longLongValue() == 0).get(),
                                       K(kMessageDescriptionIsNewKey).get());
    (void)description->setObjectForKey(from.get(), K(kMessageDescriptionFromKey).get());
    (void)description->setObjectForKey(body.get(), K(kMessageDescriptionTextKey).get());
    (void)description->setOrRemoveObjectForKey(TLChatEnvelope::stringValue(message, "username").get(),
                                               K(kMessageDescriptionUsernameKey).get());
    newMessageListeners.fire(dialog.get(), description.get());
}

void TLChat::handleQueryResults(ZDictionary* envelope) {
    ZRef<ZArray> items = TLChatEnvelope::arrayValue(envelope, "content");
    for (uint64_t i = 0; items && i < items->count(); ++i) {
        auto* item = ZConformsTo<ZDictionary>(items->objectAtIndexUnretained(i));
        ZRef<ZString> query = TLChatEnvelope::stringValue(item, "query");
        if (!query)
            continue;  // not a query result
        if (TLChatEnvelope::isString(query.get(), "set-chats")) {
            loadChats(item);
            postTotalUnreadCount();
            dialogsChangedListeners.fire(this);
            sendEnvelope(TLChatEnvelope::query("get-undelivered").get());
            continue;
        }
        // Listeners may change the list: walk a copy.
        const std::vector<ZRef<TLChatDialog>> dialogs = m_dialogsByID;
        bool hasChanged = false;
        for (const ZRef<TLChatDialog>& dialog : dialogs) {
            if (dialog->handleQueryResult(item)) {
                hasChanged = true;
                break;
            }
        }
        if (TLChatEnvelope::isString(query.get(), "set-unread-counts"))
            postTotalUnreadCount();
        if (hasChanged) {
            sortDialogs();
            dialogsChangedListeners.fire(this);
        }
    }
}

void TLChat::loadChats(ZDictionary* item) {
    m_selfUID = TLChatEnvelope::stringValue(item, "selfuid");
    std::vector<ZRef<TLChatDialog>> byID;
    ZRef<ZArray> chats = TLChatEnvelope::arrayValue(item, "chats");
    for (uint64_t i = 0; chats && i < chats->count(); ++i) {
        auto* record = ZConformsTo<ZDictionary>(chats->objectAtIndexUnretained(i));
        ZRef<ZString> dialogID = TLChatEnvelope::stringValue(record, "chatuid");
        if (!dialogID)
            continue;  // a record without its id
        // A list that names an id twice keeps the first record of it.
        auto named = [&](const ZRef<TLChatDialog>& d) { return d->dialogID()->isEqual(dialogID.get()); };
        if (std::any_of(byID.begin(), byID.end(), named))
            continue;
        ZRef<TLChatDialog> dialog(findDialog(dialogID.get()));
        if (!dialog)
            dialog = TLChatDialog::create(this, m_clock.get());
        dialog->updateFromDictionary(record);
        byID.push_back(dialog);
    }
    // Dialogs the list no longer names lose their owner.
    for (const ZRef<TLChatDialog>& old : m_dialogsByID)
        if (std::find(byID.begin(), byID.end(), old) == byID.end())
            old->detachFromChat();
    m_dialogsByID = byID;
    m_dialogs = std::move(byID);
    sortDialogs();
}

void TLChat::sortDialogs() {
    std::stable_sort(m_dialogs.begin(), m_dialogs.end(), [](const ZRef<TLChatDialog>& a, const ZRef<TLChatDialog>& b) {
        return TLChatDialog::compare(a.get(), b.get()) < 0;
    });
}

void TLChat::postTotalUnreadCount() {
    uint64_t total = 0;
    for (const ZRef<TLChatDialog>& dialog : m_dialogs)
        if (!dialog->isActive())
            total += dialog->unreadCount();
    totalUnreadListeners.fire(this, static_cast<int64_t>(total));
}

// MARK: Lookups

TLChatDialog* TLChat::findDialog(const ZString* dialogID) const {
    for (const ZRef<TLChatDialog>& dialog : m_dialogsByID)
        if (dialog->dialogID()->isEqual(dialogID))
            return dialog.get();
    return nullptr;
}

ZRef<TLChatDialog> TLChat::dialogForID(ZString* dialogID) const {
    return dialogID ? ZRef<TLChatDialog>(findDialog(dialogID)) : nullptr;
}

ZRef<TLChatDialog> TLChat::dialogAtIndex(uint64_t index) const {
    return index < m_dialogs.size() ? m_dialogs[index] : nullptr;
}

ZRef<ZMutableArray> TLChat::dialogsMatchingText(ZString* text) {
    ZRef<ZMutableArray> matching = ZMutableArray::array();
    for (const ZRef<TLChatDialog>& dialog : m_dialogs) {
        if (text && text->length() > 0) {
            ZRef<ZString> title = dialog->title();
            if (title->rangeOfStringWithOptions(text, kZCaseInsensitiveSearch).location == ZNotFound)
                continue;
        }
        (void)matching->addObject(dialog.get());  // only allocation fails
    }
    return matching;
}

ZRef<TLChatDialog> TLChat::dialogWithParticipantKey(const char* key, ZString* value) const {
    if (!value)
        return nullptr;
    for (const ZRef<TLChatDialog>& dialog : m_dialogsByID) {
        ZRef<ZMutableArray> participants = dialog->participants();
        for (uint64_t i = 0; i < participants->count(); ++i) {
            auto* participant = ZConformsTo<ZDictionary>(participants->objectAtIndexUnretained(i));
            ZRef<ZString> found = TLChatEnvelope::stringValue(participant, key);
            if (found && found->isEqual(value))
                return dialog;
        }
    }
    return nullptr;
}

ZRef<TLChatDialog> TLChat::dialogWithUser(ZString* uid) const { return dialogWithParticipantKey("uid", uid); }

ZRef<TLChatDialog> TLChat::dialogWithMachineUID(ZString* machineUID) const {
    return dialogWithParticipantKey("machineuid", machineUID);
}

ZRef<TLChatDialog> TLChat::firstUnreadDialog() const {
    for (const ZRef<TLChatDialog>& dialog : m_dialogsByID)
        if (dialog->unreadCount() != 0)
            return dialog;
    return nullptr;
}

void TLChat::setActiveDialog(ZString* dialogID) {
    for (const ZRef<TLChatDialog>& dialog : m_dialogs)
        dialog->setActive(false);
    if (TLChatDialog* dialog = dialogID ? findDialog(dialogID) : nullptr)
        m_activeDialog = ZRef<TLChatDialog>(dialog);
}

void TLChat::deactivateAllDialogs() {
    for (const ZRef<TLChatDialog>& dialog : m_dialogs)
        dialog->setActive(false);
    m_activeDialog = nullptr;
}

ZRef<ZMutableDictionary> TLChat::dictionaryRepresentation() const {
    ZRef<ZMutableArray> chats = ZMutableArray::array();
    for (const ZRef<TLChatDialog>& dialog : m_dialogs)
        (void)chats->addObject(dialog->dictionaryRepresentation().get());  // only allocation fails
    ZRef<ZMutableDictionary> list = ZMutableDictionary::dictionary();
    (void)list->setOrRemoveObjectForKey(m_selfUID.get(), K("selfuid").get());
    (void)list->setObjectForKey(chats.get(), K("chats").get());
    return list;
}
