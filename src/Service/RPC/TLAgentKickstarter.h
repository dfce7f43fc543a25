// TLAgentKickstarter: starts agent programs in the users' sessions for the
// service, which runs outside them. A caller asks for an agent of a role in a
// session; the kickstarter launches one, again every few seconds and a
// bounded number of times, until an agent of that role checks in with the RPC
// server, which then calls stopAgent. Every launch is "managed": at check-in
// the RPC server asks isLaunchAllowed, so the first agent to check in wins.
//
// The process shares one instance (sharedInstance), made by the
// implementation registered under this name. Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class TLAgentKickstarter : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The agent that serves a viewer, and the tray agent (any other role).
    static constexpr const char* kRoleRemoteControl = "remoteControl";
    static constexpr const char* kRoleTask = "task";

    static ZRef<TLAgentKickstarter> sharedInstance();

    void* conformsTo(ZClassName name) override;

    // Records the request and wakes the launching thread: kZOK, or -1 when
    // the session id or the role is missing. number is carried for callers
    // that pass one; it is not used.
    virtual ZResult startAgent(const ZString* sessionID, const ZString* role, double number) = 0;
    // Stops launching the role in the session; without a role, every role.
    virtual void stopAgent(const ZString* sessionID, const ZString* role) = 0;
    // Whether a managed agent of the role (any role when null) may check in
    // for the session now. The user is not used.
    virtual bool isLaunchAllowed(const ZString* sessionID, const ZString* user, const ZString* role) = 0;
    // Told when a checked-in agent went away.
    virtual ZResult banAgent(const ZString* sessionID, const ZString* role, double seconds) = 0;

protected:
    TLAgentKickstarter() = default;
    ~TLAgentKickstarter() override = default;
};
