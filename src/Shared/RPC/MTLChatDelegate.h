// MTLChatDelegate: what the chat model needs of the link to the service.
// Listener lists (ZCallbackList; a selector bound to a run loop runs there,
// one without runs on the thread that fires):
//   chatStateListeners: no argument, whenever the link's state may have
//     changed;
//   chatMessageListeners: the whole received "chatMessage" dictionary.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZDictionary;

class MTLChatDelegate : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual bool isConnected() = 0;
    virtual bool isLoggedIn() = 0;
    virtual bool isAtriumActive() = 0;
    virtual ZRef<ZObject> chatAccount() = 0;
    // Sends the chat message; nothing is sent for none. kZOK either way.
    virtual ZResult sendChatMessage(ZDictionary* message) = 0;

    ZCallbackList chatStateListeners;
    ZCallbackList chatMessageListeners;
};
