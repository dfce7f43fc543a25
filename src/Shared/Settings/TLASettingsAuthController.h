// TLASettingsAuthController: the agent's settings lock. The settings
// password type chooses it: "none" (no check), "admin" (administrator rights,
// else the agent starts itself again with them) or "password" (the settings
// password, checked against its stored hash). A successful check opens the
// lock for 60 seconds, counted from the unlock that started the timer (a
// second unlock inside them does not extend them). The controller also
// writes a new lock type and password into the settings and sends them.
//
// While a password check holds the lock open, the controller keeps the
// password in memory and hands it to the link, which sends it with the
// settings for the service to verify; it is never logged, and is dropped
// when the lock closes.
//
// The ways of checking (the elevated restart, the password dialog) belong to
// the platform class registered as the implementation of this class name.
//
// Threads: the GUI thread only, the relock timer included. Log tag
// "SettingsAuth".
#pragma once

#include <cstdint>
#include <functional>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MTLAgent;
class ZDictionary;
class ZSelector;
class ZString;

class TLASettingsAuthController : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Lock types.
    static constexpr int32_t kAuthNone = 0;
    static constexpr int32_t kAuthAdmin = 1;
    static constexpr int32_t kAuthPassword = 2;
    // Seconds the lock stays open after the unlock that starts the timer.
    static constexpr double kRelockDelay = 60.0;
    // The keys of requestUnlock's parameters: the pane to open in an
    // elevated instance (a number), the password dialog's parent window (a
    // ZValue holding its pointer).
    static constexpr const char* kParamPane = "pane";
    static constexpr const char* kParamParent = "parent";

    // Starts the one-shot relock timer: performs fire once after the seconds
    // on the GUI thread, unless the timer object it answers (a ZTimer, or
    // what a test's clock gives) is invalidated first.
    using TimerFactory = std::function<ZResult(double seconds, ZRef<ZSelector> fire, ZRef<ZObject>& timer)>;

    // The shared controller from the class registry, or null.
    static ZRef<TLASettingsAuthController> sharedController();
    // The settings password's hash: PBKDF2-HMAC-SHA256 of its UTF-8 bytes,
    // salt "ambermoorlit", 5000 iterations, 32 bytes as 64 lower-case hex
    // digits. The salt and count stay fixed: stored hashes and exported
    // files rely on them. Null for a null password or when hashing fails.
    static ZRef<ZString> passwordHash(const ZString* password);

    void* conformsTo(ZClassName name) override;

    // Retains the new link and drops the old one; called once at start.
    virtual void setAgent(MTLAgent* agent);
    // Whether administrator rights already hold; this class answers -1.
    virtual ZResult checkAdminRights();
    // The platform's ways of checking; this class has none (-7).
    virtual ZResult unlockAsAdmin(ZDictionary* params);
    virtual ZResult unlockWithPassword(ZDictionary* params);

    // kAuthNone without a link or for an unknown type.
    int32_t authType();
    // Writes the type (and for kAuthPassword the password's hash) into the
    // settings and sends them; closes the lock. kZOK; -1 without a link, or
    // for kAuthPassword with an empty password or no hash (nothing sent).
    ZResult applyAuthType(int32_t type, const ZString* password);
    bool canApplyAuthType(int32_t type, const ZString* password);
    // Whether the password is the settings password, as the service (which
    // holds its hash) answers through the link; false without a link or an
    // answer.
    bool verifyPassword(const ZString* password);
    // Asks for the check the lock type needs and opens the lock on success.
    // kZOK (or the check's non-negative answer); the check's failure.
    ZResult requestUnlock(ZDictionary* params);

    bool isLocked() const { return m_isLocked; }
    // Called with no argument whenever the locked flag changes.
    ZCallbackList lockObservers;

    // Tests replace the relock timer; the default runs a ZTimer.
    void setTimerFactory(TimerFactory factory);

protected:
    TLASettingsAuthController();
    ~TLASettingsAuthController() override;

    MTLAgent* agent() const { return m_agent.get(); }

private:
    // Stores the value, tells the observers, and on closing drops the held
    // password (here and in the link).
    void setLocked(bool isLocked);
    void relockTimerFired();
    // Hands the password (or none) to the link for its settings messages.
    void handPasswordToLink(const ZString* password);

    ZRef<MTLAgent> m_agent;
    bool m_isLocked = true;
    ZRef<ZObject> m_relockTimer;      // none while no relock is pending
    TimerFactory m_timerFactory;
    ZRef<ZString> m_verifiedPassword;  // the last password verifyPassword accepted
    ZRef<ZString> m_heldPassword;      // the password that holds the lock open
};
