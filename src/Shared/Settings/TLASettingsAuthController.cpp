#include "Shared/Settings/TLASettingsAuthController.h"

#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZCryptoUtils.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZTimer.h"

Z_DEFINE_CLASS_NAME(TLASettingsAuthController);

namespace {

constexpr const char* kLogTag = "SettingsAuth";

// The hash's fixed parameters: stored hashes and exported files rely on them.
constexpr char kSalt[] = "ambermoorlit";
constexpr int32_t kIterations = 5000;
constexpr int32_t kHashLength = 32;

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

ZResult startTimer(double seconds, ZRef<ZSelector> fire, ZRef<ZObject>& timer) {
    ZRef<ZTimer> made;
    ZResult result = ZTimer::timerWithInterval(made, seconds, std::move(fire), /*repeats=*/false, nullptr);
    if (result.ok())
        timer = made;
    return result;
}

}  // namespace

ZRef<TLASettingsAuthController> TLASettingsAuthController::sharedController() {
    return ZSharedInstance<TLASettingsAuthController>();
}

ZRef<ZString> TLASettingsAuthController::passwordHash(const ZString* password) {
    if (!password)
        return nullptr;
    ZRef<ZData> bytes = password->dataUsingEncoding(kZStringEncodingUTF8);
    if (!bytes && password->length() > 0)
        return nullptr;  // no UTF-8 form (a lone surrogate)
    ZRef<ZData> salt = ZData::dataWithBytes(kSalt, sizeof kSalt - 1);
    ZRef<ZMutableData> derived = ZCryptoUtils::pbkdf2(bytes.get(), salt.get(), kIterations, kHashLength);
    if (!derived || derived->length() != static_cast<size_t>(kHashLength))
        return nullptr;
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* raw = static_cast<const uint8_t*>(derived->bytes());
    char hex[2 * kHashLength + 1];
    for (int32_t i = 0; i < kHashLength; ++i) {
        hex[2 * i] = kDigits[raw[i] >> 4];
        hex[2 * i + 1] = kDigits[raw[i] & 0x0F];
    }
    hex[2 * kHashLength] = 0;
    return ZString::stringWithUTF8String(hex);
}

TLASettingsAuthController::TLASettingsAuthController() : m_timerFactory(&startTimer) {}

TLASettingsAuthController::~TLASettingsAuthController() {
    ZLog(kLogTag, this, kZLogDebug, "destructor.");
    if (ZTimer* timer = ZConformsTo<ZTimer>(m_relockTimer.get()))
        timer->invalidate();
}

void* TLASettingsAuthController::conformsTo(ZClassName name) {
    return ZConformsToChain<TLASettingsAuthController, ZObject>(this, name);
}

void TLASettingsAuthController::setAgent(MTLAgent* agent) { m_agent.reset(agent); }

ZResult TLASettingsAuthController::checkAdminRights() { return kZErrFail; }

ZResult TLASettingsAuthController::unlockAsAdmin(ZDictionary*) { return kZErrNotImplemented; }

ZResult TLASettingsAuthController::unlockWithPassword(ZDictionary*) { return kZErrNotImplemented; }

void TLASettingsAuthController::setTimerFactory(TimerFactory factory) {
    m_timerFactory = factory ? std::move(factory) : TimerFactory(&startTimer);
}

int32_t TLASettingsAuthController::authType() {
    if (!m_agent)
        return kAuthNone;
    ZRef<TLAgentSettings> settings = m_agent->agentSettings();
    ZRef<ZString> type = settings ? settings->settings()->stringForKey(key(kTLAgentSettingPasswordType).get()) : nullptr;
    if (type && type->isEqual(key("password").get()))
        return kAuthPassword;
    if (type && type->isEqual(key("admin").get()))
        return kAuthAdmin;
    return kAuthNone;
}

ZResult TLASettingsAuthController::applyAuthType(int32_t type, const ZString* password) {
    if (!m_agent)
        return kZErrFail;
    ZLog(kLogTag, this, kZLogDebug, "applying auth type [%d].", type);
    // The password that opened the lock goes with this change, for the
    // service to check, even though the change closes the lock.
    ZRef<ZString> heldPassword = m_heldPassword;
    setLocked(true);
    ZRef<TLAgentSettings> settings = m_agent->agentSettings();
    if (!settings)
        return kZErrFail;
    ZMutableDictionary* record = settings->settings();

    if (type != kAuthPassword) {
        // Only allocation fails in these sets; the service then keeps the
        // type it had.
        (void)record->setObjectForKey(key(type == kAuthAdmin ? "admin" : "none").get(),
                                      key(kTLAgentSettingPasswordType).get());
        record->removeObjectForKey(key(kTLAgentSettingPasswordHash).get());
    } else {
        if (!password || password->length() == 0) {
            ZLog(kLogTag, this, kZLogDebug, "empty password, failing.");
            return kZErrFail;
        }
        ZRef<ZString> hash = passwordHash(password);
        if (!hash) {
            ZLog(kLogTag, this, kZLogDebug, "computed null hash, failing.");
            return kZErrFail;
        }
        ZLog(kLogTag, this, kZLogDebug, "pwd hash computed.");
        (void)record->setObjectForKey(key("password").get(), key(kTLAgentSettingPasswordType).get());
        (void)record->setObjectForKey(hash.get(), key(kTLAgentSettingPasswordHash).get());
    }
    handPasswordToLink(heldPassword.get());
    m_agent->sendSettings(settings.get());
    handPasswordToLink(nullptr);
    return kZOK;
}

bool TLASettingsAuthController::canApplyAuthType(int32_t type, const ZString* password) {
    if (type != kAuthPassword)
        return true;
    return password && password->length() > 0 && passwordHash(password);
}

bool TLASettingsAuthController::verifyPassword(const ZString* password) {
    // The service holds the hash and checks the password.
    if (!m_agent || !password || !m_agent->checkSettingsPassword(password))
        return false;
    m_verifiedPassword = ZString::stringWithCharacters(password->characters(), password->length());
    return true;
}

ZResult TLASettingsAuthController::requestUnlock(ZDictionary* params) {
    int32_t type = authType();
    if (type == kAuthNone)
        return kZOK;
    ZResult result = kZOK;
    if (type == kAuthAdmin) {
        if (m_isLocked) {
            result = unlockAsAdmin(params);
        } else {
            result = checkAdminRights();
            if (result.failed())
                result = unlockAsAdmin(params);
        }
        if (result.failed())
            return result;
    } else if (m_isLocked) {
        m_verifiedPassword = nullptr;
        result = unlockWithPassword(params);
        if (result.failed()) {
            m_verifiedPassword = nullptr;
            return result;
        }
        // The password the dialog checked now holds the lock open.
        if (m_verifiedPassword) {
            m_heldPassword = m_verifiedPassword;
            m_verifiedPassword = nullptr;
            handPasswordToLink(m_heldPassword.get());
        }
    }
    setLocked(false);
    if (!m_relockTimer) {
        ZRef<ZObject> timer;
        ZRef<ZSelector> fire = ZSelector::createWithMethod(this, &TLASettingsAuthController::relockTimerFired);
        if (m_timerFactory(kRelockDelay, fire, timer).ok())
            m_relockTimer = timer;
        else
            ZLog(kLogTag, this, kZLogWarn, "no relock timer: the lock stays open until the settings change.");
    }
    return result;
}

void TLASettingsAuthController::relockTimerFired() {
    m_relockTimer = nullptr;
    setLocked(true);
}

void TLASettingsAuthController::setLocked(bool isLocked) {
    if (isLocked == m_isLocked)
        return;
    ZLog(kLogTag, this, kZLogDebug, "change lock to [%d].", isLocked ? 1 : 0);
    m_isLocked = isLocked;
    if (isLocked) {
        m_heldPassword = nullptr;
        handPasswordToLink(nullptr);
    }
    lockObservers.fire();
}

void TLASettingsAuthController::handPasswordToLink(const ZString* password) {
    if (m_agent)
        m_agent->setSettingsPassword(password);
}
