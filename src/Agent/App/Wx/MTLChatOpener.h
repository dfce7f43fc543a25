// MTLChatOpener: what opens the local chat window on a conversation with a
// user. The application object conforms to it once it owns a chat window;
// the active-connections window reaches it through the shared application.
//
// GUI thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class MTLChatOpener : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Opens (or brings forward) the chat with the user of that id.
    virtual void openChatForUser(const ZString* userID) = 0;
};
