// ZFirewallRule: one firewall rule as a dictionary of attributes under string
// keys (kZFirewallRule…). Each setter stores its value, a null value removes
// the key; each getter reads its key and answers the default when it is
// absent or of another kind. A plain value object: one thread at a time.
//
// Rule values (not the platform's): protocol 6 TCP, 17 UDP, 4096 not set;
// profiles bits 2 domain, 4 private, 8 public (14 all); interface types bits
// 2 remote access, 4 wireless, 8 LAN (14 all); direction 1 in, 2 out; action
// 1 block, 2 allow, 3 max. Ports are ZNumber or ZString items ("*").
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZMutableDictionary;
class ZString;

inline constexpr int32_t kZFirewallProtocolNotSet = 4096;
inline constexpr int32_t kZFirewallProtocolTCP = 6;
inline constexpr int32_t kZFirewallProtocolUDP = 17;
inline constexpr int32_t kZFirewallProfileDomain = 2;
inline constexpr int32_t kZFirewallProfilePrivate = 4;
inline constexpr int32_t kZFirewallProfilePublic = 8;
inline constexpr int32_t kZFirewallProfileAll = 14;
inline constexpr int32_t kZFirewallInterfaceRemoteAccess = 2;
inline constexpr int32_t kZFirewallInterfaceWireless = 4;
inline constexpr int32_t kZFirewallInterfaceLan = 8;
inline constexpr int32_t kZFirewallInterfaceAll = 14;
inline constexpr int32_t kZFirewallDirectionIn = 1;
inline constexpr int32_t kZFirewallDirectionOut = 2;
inline constexpr int32_t kZFirewallActionBlock = 1;
inline constexpr int32_t kZFirewallActionAllow = 2;
inline constexpr int32_t kZFirewallActionMax = 3;

class ZFirewallRule : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZFirewallRule> rule();

    void* conformsTo(ZClassName name) override;
    // Equal when every key present in either rule has equal values in both,
    // except that a port or address key present in one rule only counts as
    // equal when its value is the one-element array ["*"]: the store reports
    // "*" for what a rule leaves out.
    bool isEqual(const ZObject* other) const override;
    // The dictionary's description.
    ZRef<ZString> description() const override;

    void setName(const ZString* name);
    ZRef<ZString> name() const;
    void setRuleDescription(const ZString* text);
    ZRef<ZString> ruleDescription() const;
    void setGrouping(const ZString* grouping);
    ZRef<ZString> grouping() const;
    void setEnabled(bool isEnabled);
    bool isEnabled() const;  // false when absent
    void setAppName(const ZString* path);
    ZRef<ZString> appName() const;
    void setServiceName(const ZString* name);
    ZRef<ZString> serviceName() const;
    void setLocalPorts(const ZArray* ports);
    ZRef<ZArray> localPorts() const;
    void setRemotePorts(const ZArray* ports);
    ZRef<ZArray> remotePorts() const;
    void setLocalAddresses(const ZArray* addresses);
    ZRef<ZArray> localAddresses() const;
    void setRemoteAddresses(const ZArray* addresses);
    ZRef<ZArray> remoteAddresses() const;
    void setProtocol(int32_t protocol);
    int32_t protocol() const;  // kZFirewallProtocolNotSet when absent
    void setProfiles(int32_t profiles);
    int32_t profiles() const;  // 0 when absent
    void setInterfaceTypes(int32_t types);
    int32_t interfaceTypes() const;
    void setDirection(int32_t direction);
    int32_t direction() const;
    void setAction(int32_t action);
    int32_t action() const;

protected:
    ZFirewallRule();
    ~ZFirewallRule() override;

private:
    void setObject(MObject* value, const char* key);
    void setInteger(int32_t value, const char* key);
    int32_t integer(const char* key, int32_t absent) const;

    ZRef<ZMutableDictionary> m_attributes;
};
