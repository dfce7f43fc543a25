#include "Agent/Settings/TLSettingsProtectionChoice.h"

#include <string.h>

#include "Shared/Settings/TLASettingsAuthController.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLSettingsProtectionChoice);

namespace {
constexpr const char* kLogTag = "PaneSettings";
}  // namespace

ZRef<TLSettingsProtectionChoice> TLSettingsProtectionChoice::create(TLASettingsAuthController* lock) {
    return ZMakeRef(new TLSettingsProtectionChoice(lock));
}

void* TLSettingsProtectionChoice::conformsTo(ZClassName name) {
    return ZConformsToChain<TLSettingsProtectionChoice, ZObject>(this, name);
}

TLSettingsProtectionChoice::TLSettingsProtectionChoice(TLASettingsAuthController* lock) : m_lock(lock) {}

TLSettingsProtectionChoice::~TLSettingsProtectionChoice() { wipePassword(); }

int32_t TLSettingsProtectionChoice::effectiveType() const {
    if (m_isPending)
        return m_type;
    return m_lock ? m_lock->authType() : TLASettingsAuthController::kAuthNone;
}

bool TLSettingsProtectionChoice::choose(int32_t type, const ZString* password) {
    const ZString* offered = type == TLASettingsAuthController::kAuthPassword ? password : nullptr;
    if (!m_lock || !m_lock->canApplyAuthType(type, offered)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "auth controller can't accept new auth type.");
        return false;
    }
    wipePassword();
    m_isPending = true;
    m_type = type;
    if (offered) {
        m_password.assign(offered->characters(), static_cast<size_t>(offered->length()));
        m_hasPassword = true;
    }
    return true;
}

bool TLSettingsProtectionChoice::checkOldPassword(const ZString* typed) const {
    if (m_isPending) {
        if (!typed || !m_hasPassword || static_cast<size_t>(typed->length()) != m_password.size())
            return false;
        return m_password.compare(0, m_password.size(), typed->characters(), m_password.size()) == 0;
    }
    return m_lock && typed && m_lock->verifyPassword(typed);
}

ZResult TLSettingsProtectionChoice::apply() {
    if (!m_isPending)
        return kZOK;
    ZResult result = kZErrFail;
    if (m_lock) {
        ZRef<ZString> password =
            m_hasPassword ? ZString::stringWithCharacters(m_password.data(), m_password.size()) : nullptr;
        result = m_lock->applyAuthType(m_type, password.get());
    }
    if (result.failed())
        ZLog(kLogTag, nullptr, kZLogDebug, "failed to apply new settings security type.");
    drop();
    return result;
}

void TLSettingsProtectionChoice::drop() {
    m_isPending = false;
    m_type = TLASettingsAuthController::kAuthAdmin;
    wipePassword();
}

void TLSettingsProtectionChoice::wipePassword() {
    if (!m_password.empty())
        explicit_bzero(m_password.data(), m_password.size() * sizeof(char16_t));
    m_password.clear();
    m_hasPassword = false;
}
