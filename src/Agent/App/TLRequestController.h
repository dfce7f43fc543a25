// TLRequestController: answers the viewers' requests for the local user's
// consent. No prompt can be shown yet, so every request is refused with
// kRefused, the answer for a prompt that could not be shown.
//
// Any thread; the controller keeps no state.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLPServer;
class TLPServerAuthCredentials;

class TLRequestController : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "RequestController";
    // The consent answer for a request that was refused or never shown.
    static constexpr int32_t kRefused = -5;

    static ZRef<TLRequestController> create();
    void* conformsTo(ZClassName name) override;

    // Answers the server's pending request: kRefused.
    void showRequest(TLPServer* server, TLPServerAuthCredentials* credentials);
    // Refuses the server's pending request (also used once no controller is
    // left to ask).
    static void refuseRequest(TLPServer* server);

protected:
    TLRequestController() = default;
    ~TLRequestController() override = default;
};
