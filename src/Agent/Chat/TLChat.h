// TLChat: the agent's chat model, one per process (sharedChat). It attaches
// to the link to the service, follows its connection state, asks the cloud
// for the chat list (again on every connected state report, sending the
// texts still waiting for their acknowledgement each time), hands every
// incoming envelope to the dialog it names and keeps the dialogs in display
// order. It stores nothing: the dialogs come from the cloud after every
// connection, and a report that finds the link down drops them all.
//
// Listener lists, called in order of registration:
//   dialogsChangedListeners (chat);
//   totalUnreadListeners (chat, sum of the inactive dialogs' unread counts);
//   newMessageListeners (dialog, message description dictionary with
//     kMessageDescriptionIsNewKey, ...FromKey, ...TextKey, ...UsernameKey).
//
// Threads: everything runs on the GUI thread, except what the link calls:
// its state and chat notifications arrive on the link's thread and are
// posted to the GUI thread, in the order the link gave them, before
// connectionStateChanged or didReceiveChatContent runs.
#pragma once

#include <cstdint>
#include <vector>

#include "Agent/Chat/MTLChat.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MTLChatDelegate;
class TLChatClock;
class TLChatDialog;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

class TLChat : public ZObject, public MTLChat {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLChat";
    static constexpr const char* kMessageDescriptionIsNewKey = "kMessageDescriptionIsNewKey";
    static constexpr const char* kMessageDescriptionFromKey = "kMessageDescriptionFromKey";
    static constexpr const char* kMessageDescriptionTextKey = "kMessageDescriptionTextKey";
    static constexpr const char* kMessageDescriptionUsernameKey = "kMessageDescriptionUsernameKey";

    // The process's chat, made through the class registry on first use.
    static ZRef<TLChat> sharedChat();
    // A chat of its own (tests); clock null: the real one.
    static ZRef<TLChat> create(TLChatClock* clock);

    // "TLChat", its bases, then "MTLChat".
    void* conformsTo(ZClassName name) override;

    // Leaves the previous link's lists, takes the new link and listens to it,
    // then looks at its state at once. Null only detaches.
    void setCloudConnection(MTLChatDelegate* link);

    // Dialogs in display order; with a non-empty text only those whose title
    // contains it, ignoring case.
    ZRef<ZMutableArray> dialogsMatchingText(ZString* text);
    // The first dialog with a participant whose "uid" / "machineuid" is this.
    ZRef<TLChatDialog> dialogWithUser(ZString* uid) const;
    ZRef<TLChatDialog> dialogWithMachineUID(ZString* machineUID) const;
    // Clears every dialog's flag; records the dialog with that id (keeps the
    // record when none has it).
    void setActiveDialog(ZString* dialogID);
    void deactivateAllDialogs();
    ZRef<TLChatDialog> activeDialog() const { return m_activeDialog; }
    ZRef<TLChatDialog> dialogForID(ZString* dialogID) const;
    ZRef<TLChatDialog> firstUnreadDialog() const;
    uint64_t dialogCount() const { return m_dialogs.size(); }
    ZRef<TLChatDialog> dialogAtIndex(uint64_t index) const;
    // {"selfuid", "chats": [each dialog's record]}.
    ZRef<ZMutableDictionary> dictionaryRepresentation() const;

    // MTLChat
    ZRef<MTLChatDelegate> agentLink() override;
    ZRef<ZString> selfUID() override { return m_selfUID; }
    void sendEnvelope(ZDictionary* envelope) override;

    // What the link's notifications become on the GUI thread; public for
    // tests and the fuzz target, which call them directly.
    void connectionStateChanged();
    void didReceiveChatContent(ZDictionary* content);

    ZCallbackList dialogsChangedListeners;
    ZCallbackList totalUnreadListeners;
    ZCallbackList newMessageListeners;

protected:
    explicit TLChat(TLChatClock* clock);
    ~TLChat() override;

private:
    // The link's listeners, on its thread: post to the GUI thread.
    void postConnectionStateChanged();
    void postChatContent(ZDictionary* content);
    void detachLink();
    void dropAllDialogs();
    void handleQueryResults(ZDictionary* envelope);
    void loadChats(ZDictionary* item);
    void postTotalUnreadCount();
    void sortDialogs();
    void resendPendingMessages();
    ZRef<TLChatDialog> dialogWithParticipantKey(const char* key, ZString* value) const;
    // The dialog stored under the id; dialogs are few, kept in arrival order
    // for lookups that go "in dictionary order".
    TLChatDialog* findDialog(const ZString* dialogID) const;

    const ZRef<TLChatClock> m_clock;
    ZRef<MTLChatDelegate> m_link;
    ZRef<ZString> m_selfUID;
    std::vector<ZRef<TLChatDialog>> m_dialogsByID;  // in chat-list order
    std::vector<ZRef<TLChatDialog>> m_dialogs;      // display order
    ZRef<TLChatDialog> m_activeDialog;
};
