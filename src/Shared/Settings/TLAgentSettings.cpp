#include "Shared/Settings/TLAgentSettings.h"

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLAgentSettings);

namespace {

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

}  // namespace

ZRef<TLAgentSettings> TLAgentSettings::create() { return ZRef<TLAgentSettings>(new TLAgentSettings); }

TLAgentSettings::TLAgentSettings() : m_settings(ZMutableDictionary::dictionary()) {
    // Only allocation can fail in these; a record short of a default reads
    // as the readers' own fallback for a missing key.
    (void)m_settings->setObjectForKey(ZNumber::numberWithInt(0).get(), key(kTLAgentSettingAppcastCheckInterval).get());
    (void)m_settings->setObjectForKey(ZNumber::numberWithInt(0).get(), key(kTLAgentSettingProxyPort).get());
    (void)m_settings->setBoolForKey(true, key(kTLAgentShouldStart).get());
    (void)m_settings->setObjectForKey(ZMutableDictionary::dictionary().get(), key(kTLAgentSettingPermissions).get());
    (void)m_settings->setBoolForKey(true, key(kTLAgentSettingCheckForUpdates).get());
    (void)m_settings->setBoolForKey(true, key(kTLAgentSettingEnableConnectionInformer).get());
}

TLAgentSettings::~TLAgentSettings() = default;

void* TLAgentSettings::conformsTo(ZClassName name) { return ZConformsToChain<TLAgentSettings, ZObject>(this, name); }

bool TLAgentSettings::isEqual(const ZObject* other) const {
    auto* record = other ? ZConformsTo<TLAgentSettings>(const_cast<ZObject*>(other)) : nullptr;
    if (!record)
        return false;
    const TLAgentAccessCodeSettings& a = m_accessCode;
    const TLAgentAccessCodeSettings& b = record->m_accessCode;
    return a.mode == b.mode && a.expirationTimeout == b.expirationTimeout && ZObjectsEqual(a.code.get(), b.code.get()) &&
           a.lastUpdate == b.lastUpdate && ZObjectsEqual(m_settings.get(), record->m_settings.get());
}

ZRef<ZObject> TLAgentSettings::copy() const { return copySettings(); }

ZRef<TLAgentSettings> TLAgentSettings::copySettings() const {
    ZRef<TLAgentSettings> record(new TLAgentSettings);
    record->m_settings = ZMutableDictionary::dictionaryWithDictionary(m_settings.get());
    record->m_accessCode = m_accessCode;
    return record;
}

void TLAgentSettings::applyDictionary(const ZDictionary* input) {
    ZRef<ZMutableDictionary> settings =
        input ? ZMutableDictionary::dictionaryWithDictionary(input) : ZMutableDictionary::dictionary();
    if (!settings)
        return;  // out of memory: the record keeps what it had
    settings->removeObjectForKey(key(kTLAgentAccessCodeMode).get());
    settings->removeObjectForKey(key(kTLAgentAccessCode).get());
    settings->removeObjectForKey(key(kTLAgentAccessCodeExpirationTimeout).get());

    TLAgentAccessCodeSettings part;
    if (input) {
        part.mode = input->intForKey(key(kTLAgentAccessCodeMode).get());
        part.code = input->stringForKey(key(kTLAgentAccessCode).get());
        if (part.mode == 0) {
            if (ZRef<ZNumber> expiration = input->numberForKey(key(kTLAgentAccessCodeExpirationTimeout).get()))
                part.expirationTimeout = expiration->intValue();
            if (ZRef<ZNumber> lastUpdate = input->numberForKey(key(kTLAgentAccessCodeLastUpdateTS).get()))
                part.lastUpdate = lastUpdate->doubleValue();
        }
    }
    if (!settings->dictionaryForKey(key(kTLAgentSettingPermissions).get()))
        (void)settings->setObjectForKey(ZMutableDictionary::dictionary().get(),
                                        key(kTLAgentSettingPermissions).get());  // only allocation fails
    m_settings = settings;
    m_accessCode = part;
}

ZRef<ZMutableDictionary> TLAgentSettings::dictionaryRepresentation() const {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionaryWithDictionary(m_settings.get());
    if (!result)
        return nullptr;
    ZRef<ZString> proxyMode = m_settings->stringForKey(key(kTLAgentSettingProxyMode).get());
    if (!proxyMode || !proxyMode->isEqual(key(kTLAgentProxyModeCustom).get())) {
        for (const char* proxyKey : {kTLAgentSettingProxyHost, kTLAgentSettingProxyPort, kTLAgentSettingProxyUsername,
                                     kTLAgentSettingProxyPassword})
            result->removeObjectForKey(key(proxyKey).get());
    }
    if (ZRef<ZDictionary> permissions = m_settings->dictionaryForKey(key(kTLAgentSettingPermissions).get()))
        (void)result->setObjectForKey(permissions.get(), key(kTLAgentSettingPermissions).get());
    else
        result->removeObjectForKey(key(kTLAgentSettingPermissions).get());
    // Only allocation fails below; a short dictionary shows it to the reader.
    (void)result->setObjectForKey(ZNumber::numberWithInt(m_accessCode.mode).get(), key(kTLAgentAccessCodeMode).get());
    if (m_accessCode.mode == 0) {
        (void)result->setObjectForKey(ZNumber::numberWithInt(m_accessCode.expirationTimeout).get(),
                                      key(kTLAgentAccessCodeExpirationTimeout).get());
        (void)result->setObjectForKey(ZNumber::numberWithDouble(m_accessCode.lastUpdate).get(),
                                      key(kTLAgentAccessCodeLastUpdateTS).get());
    }
    if (m_accessCode.code)
        (void)result->setObjectForKey(m_accessCode.code.get(), key(kTLAgentAccessCode).get());
    return result;
}

void TLAgentSettings::setPermissions(const ZDictionary* permissions) {
    ZRef<ZMutableDictionary> copy =
        permissions ? ZMutableDictionary::dictionaryWithDictionary(permissions) : ZMutableDictionary::dictionary();
    (void)m_settings->setObjectForKey(copy.get(), key(kTLAgentSettingPermissions).get());  // only allocation fails
}

bool TLAgentSettings::boolSetting(const char* name) const {
    return TLAgentDefaultsAgent::sharedDefaults()->settingBool(m_settings.get(), name);
}

bool TLAgentSettings::allowDirectTCP() const { return boolSetting(kTLAgentSettingAllowDirectTCP); }

bool TLAgentSettings::allowDirectUDP() const { return boolSetting(kTLAgentSettingAllowDirectUDP); }

ZRef<ZArray> TLAgentSettings::acl() const { return m_settings->arrayForKey(key(kTLAgentACL).get()); }

void TLAgentSettings::setACL(const ZArray* acl) {
    ZRef<ZArray> copy = acl ? ZArray::arrayWithArray(acl) : nullptr;
    // A null copy (no list, or no memory) removes the key; nothing else fails.
    (void)m_settings->setOrRemoveObjectForKey(copy.get(), key(kTLAgentACL).get());
}
