// TLRequestController: turns each viewer's request for the local user's
// consent into a TLRequestDialog and answers the protocol server that asked
// when that window closes: kAllowed after Allow, kRefused for Deny, the
// close box or the controller's end. A request that cannot be shown (an
// unsupported method) is refused at once. Every request is answered once.
//
// GUI thread only (the application posts the requests there); the toolkit
// owns the windows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class TLPServer;
class TLPServerAuthCredentials;
class TLRequestDialog;
class wxCloseEvent;
class wxIcon;

class TLRequestController : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "RequestController";
    static constexpr int32_t kAllowed = 0;
    // The consent answer for a request that was refused or never shown.
    static constexpr int32_t kRefused = -5;

    static ZRef<TLRequestController> create();
    void* conformsTo(ZClassName name) override;

    void showRequest(TLPServer* server, TLPServerAuthCredentials* request);
    // Stores the icon and sets it on every open request window.
    void setIcon(const wxIcon& icon);
    // Asks every open window to close (each is refused); the application
    // calls it before the controller goes.
    void closeAll();
    // Refuses the server's pending request (also used when no controller is
    // left to ask).
    static void refuseRequest(TLPServer* server);

    // The open request windows, oldest first (tests).
    const std::vector<TLRequestDialog*>& dialogs() const { return m_dialogs; }

protected:
    TLRequestController();
    ~TLRequestController() override;

private:
    struct Native;
    void onDialogClose(TLRequestDialog* dialog, wxCloseEvent& event);

    std::vector<TLRequestDialog*> m_dialogs;  // not owned: the toolkit owns windows
    std::unique_ptr<Native> m_native;          // the icon
};
