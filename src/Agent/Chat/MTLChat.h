// MTLChat: what a chat dialog needs of the chat model that owns it: the link
// to the service (to ask whether it is connected), the own user id and a way
// to send an envelope. GUI thread only.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MTLChatDelegate;
class ZDictionary;
class ZString;

class MTLChat : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The attached link, retained; null when none.
    virtual ZRef<MTLChatDelegate> agentLink() = 0;
    // The "selfuid" of the last chat list; null before the first one.
    virtual ZRef<ZString> selfUID() = 0;
    // Hands the envelope to the link; what the link answers is not looked at.
    virtual void sendEnvelope(ZDictionary* envelope) = 0;
};
