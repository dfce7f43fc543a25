// TLAgentSettings: the settings record both programs hold: a dictionary of
// setting keys plus the access-code part, which travels inside the same
// dictionary under four keys. Each "updateState" builds a new record in the
// agent; getters hand out copies and an edited copy goes back whole.
//
// A value: one thread at a time (copies are made for sharing).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZString;

// The access-code part, copied as a whole.
struct TLAgentAccessCodeSettings {
    // 0 an automatic code that expires, 1 a custom code, 2 no access code.
    int32_t mode = 0;
    // Seconds; -1 never expires.
    int32_t expirationTimeout = 21600;
    ZRef<ZString> code;
    // Seconds since the reference date of the last change of the code.
    double lastUpdate = 0;
};

class TLAgentSettings : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kDefaultExpirationTimeout = 21600;

    // A new default record: update interval 0, proxy port 0, should start,
    // empty permissions, update checks and the connection informer on; mode
    // 0, expiration 21600, no code, last update 0.
    static ZRef<TLAgentSettings> create();

    void* conformsTo(ZClassName name) override;
    // Same access-code part (the last update compared exactly) and an equal
    // settings dictionary.
    bool isEqual(const ZObject* other) const override;
    // A new record with a mutable copy of the dictionary and the same
    // access-code part.
    ZRef<ZObject> copy() const override;
    // The typed copy.
    ZRef<TLAgentSettings> copySettings() const;

    // Takes a settings dictionary from the other program, storage or a file:
    // the access-code keys move into the access-code part (the expiration and
    // last update only with mode 0), and a missing "permissions" dictionary
    // becomes an empty one. Null counts as an empty dictionary.
    void applyDictionary(const ZDictionary* input);
    // The dictionary sent to the other program or stored: proxy server keys
    // only with the mode "custom", the access-code keys added back.
    ZRef<ZMutableDictionary> dictionaryRepresentation() const;
    // "permissions" becomes a copy of the dictionary, or an empty one.
    void setPermissions(const ZDictionary* permissions);
    // A boolean setting: the number under the key, else the key's default
    // from the defaults table (false for a key without one).
    bool boolSetting(const char* key) const;
    // The direct listeners' transports ("allow_direct_tcp",
    // "allow_direct_udp"), read as boolSetting.
    bool allowDirectTCP() const;
    bool allowDirectUDP() const;
    // The trusted accounts ("kTLAgentACL") when that value is an array, else
    // null.
    ZRef<ZArray> acl() const;
    // Stores an immutable copy of the array under "kTLAgentACL"; null
    // removes the key.
    void setACL(const ZArray* acl);

    // The settings dictionary itself (for readers and the owner's edits).
    ZMutableDictionary* settings() const { return m_settings.get(); }
    TLAgentAccessCodeSettings& accessCode() { return m_accessCode; }
    const TLAgentAccessCodeSettings& accessCode() const { return m_accessCode; }

protected:
    TLAgentSettings();
    ~TLAgentSettings() override;

private:
    ZRef<ZMutableDictionary> m_settings;
    TLAgentAccessCodeSettings m_accessCode;
};
