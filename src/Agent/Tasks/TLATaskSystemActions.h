// TLATaskSystemActions (tag "system"): acts on the computer on the thread
// "TLATaskSystemActions". Parameters: "action_type" (string), and
// "systemSessionID" (string, for "logout") and "force" (number, for
// "restart" and "shutdown"; true forces running programs to close, absent
// or false lets them refuse). Actions, through the platform's system actions
// (with their dry-run switch):
//   "sleep": a partial {"status": 0, "seq": n}, then the finished
//     {"status", "seq": n + 1} after waking;
//   "emptyTrash", "lockWorkstation", "restart", "shutdown": {"status"};
//   "logout": the session with that id, or the console session when none is
//     given, is ended through logind; a console session without a user or
//     locked answers 0 and nothing is logged off; {"status"}.
// A missing or unknown "action_type", and "force" that is not a number,
// answer {"status": -5}. Only "emptyTrash" wants the session's agent. A
// cancelled task reports nothing.
#pragma once

#include "Shared/Tasks/TLATask.h"

class TLATaskSystemActions : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;
    bool wantsSessionAgent(ZDictionary* params) override;

    // Logs off the session with the id text, or the console session for
    // null: kZOK, or -1 when there is no such session or logind refuses.
    ZResult logoff(const ZString* sessionID);

protected:
    TLATaskSystemActions() = default;
    ~TLATaskSystemActions() override = default;

private:
    void run();
    // The action's result code; sleep reports its partial result itself.
    ZResult perform(const ZString* action, ZDictionary* parameters, bool* isSleep);
};
