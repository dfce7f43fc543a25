#include "ArborFoundation/System/ZFirewallRule.h"

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZFirewallRule);

namespace {

constexpr const char kName[] = "kFirewallRuleName";
constexpr const char kDescription[] = "kFirewallRuleDescription";
constexpr const char kGrouping[] = "kFirewallRuleGrouping";
constexpr const char kEnabled[] = "kFirewallRuleEnabled";
constexpr const char kAppName[] = "kFirewallRuleAppName";
constexpr const char kServiceName[] = "kFirewallRuleServiceName";
constexpr const char kLocalPorts[] = "kFirewallRuleLocalPorts";
constexpr const char kRemotePorts[] = "kFirewallRuleRemotePorts";
constexpr const char kLocalAddresses[] = "kFirewallRuleLocalAddresses";
constexpr const char kRemoteAddresses[] = "kFirewallRuleRemoteAddresses";
constexpr const char kProtocol[] = "kFirewallRuleProtocol";
constexpr const char kProfiles[] = "kFirewallRuleProfiles";
constexpr const char kInterfaceTypes[] = "kFirewallRuleInterfaceTypes";
constexpr const char kDirection[] = "kFirewallRuleDirection";
constexpr const char kAction[] = "kFirewallRuleAction";

ZRef<ZString> key(const char* name) { return ZString::constant(name); }

// The keys whose absence equals ["*"].
bool isWildcardKey(const ZString* name) {
    for (const char* wildcard : {kLocalPorts, kRemotePorts, kLocalAddresses, kRemoteAddresses}) {
        if (name->compareCString(wildcard, kZStringEncodingUTF8) == 0)
            return true;
    }
    return false;
}

bool isWildcardList(const ZObject* value) {
    const ZArray* list = ZConformsTo<ZArray>(const_cast<ZObject*>(value));
    if (!list || list->count() != 1)
        return false;
    const ZString* item = ZConformsTo<ZString>(list->objectAtIndexUnretained(0));
    return item && item->compareCString("*", kZStringEncodingUTF8) == 0;
}

// Every key of a has an equal value in b, or is a wildcard key whose value
// is ["*"] and that b lacks.
bool coveredBy(const ZDictionary* a, const ZDictionary* b) {
    ZRef<ZMutableArray> keys = a->allKeys();
    for (uint64_t i = 0; keys && i < keys->count(); ++i) {
        ZObject* name = keys->objectAtIndexUnretained(i);
        ZRef<ZObject> mine = a->objectForKey(name);
        ZRef<ZObject> theirs = b->objectForKey(name);
        if (theirs) {
            if (!ZObjectsEqual(mine.get(), theirs.get()))
                return false;
            continue;
        }
        const ZString* text = ZConformsTo<ZString>(name);
        if (!text || !isWildcardKey(text) || !isWildcardList(mine.get()))
            return false;
    }
    return true;
}

}  // namespace

ZRef<ZFirewallRule> ZFirewallRule::rule() {
    ZRef<ZFirewallRule> rule(new ZFirewallRule());
    return rule->m_attributes ? rule : nullptr;
}

ZFirewallRule::ZFirewallRule() : m_attributes(ZMutableDictionary::dictionary()) {}

ZFirewallRule::~ZFirewallRule() = default;

void* ZFirewallRule::conformsTo(ZClassName name) { return ZConformsToChain<ZFirewallRule, ZObject>(this, name); }

bool ZFirewallRule::isEqual(const ZObject* other) const {
    const ZFirewallRule* rule = ZConformsTo<ZFirewallRule>(const_cast<ZObject*>(other));
    if (!rule)
        return false;
    if (rule == this)
        return true;
    return coveredBy(m_attributes.get(), rule->m_attributes.get()) &&
           coveredBy(rule->m_attributes.get(), m_attributes.get());
}

ZRef<ZString> ZFirewallRule::description() const {
    return m_attributes ? m_attributes->description() : ZString::string();
}

void ZFirewallRule::setObject(MObject* value, const char* name) {
    // Storing into the dictionary made with the rule can fail only for
    // want of memory; the key then stays as it was.
    (void)m_attributes->setOrRemoveObjectForKey(value, key(name).get());
}

void ZFirewallRule::setInteger(int32_t value, const char* name) {
    setObject(ZNumber::numberWithInt(value).get(), name);
}

int32_t ZFirewallRule::integer(const char* name, int32_t absent) const {
    ZRef<ZNumber> number = m_attributes->numberForKey(key(name).get());
    return number ? number->intValue() : absent;
}

void ZFirewallRule::setName(const ZString* name) { setObject(const_cast<ZString*>(name), kName); }
ZRef<ZString> ZFirewallRule::name() const { return m_attributes->stringForKey(key(kName).get()); }
void ZFirewallRule::setRuleDescription(const ZString* text) { setObject(const_cast<ZString*>(text), kDescription); }
ZRef<ZString> ZFirewallRule::ruleDescription() const { return m_attributes->stringForKey(key(kDescription).get()); }
void ZFirewallRule::setGrouping(const ZString* grouping) { setObject(const_cast<ZString*>(grouping), kGrouping); }
ZRef<ZString> ZFirewallRule::grouping() const { return m_attributes->stringForKey(key(kGrouping).get()); }
void ZFirewallRule::setEnabled(bool isEnabled) { setObject(ZNumber::numberWithBool(isEnabled).get(), kEnabled); }
bool ZFirewallRule::isEnabled() const { return m_attributes->boolForKey(key(kEnabled).get()); }
void ZFirewallRule::setAppName(const ZString* path) { setObject(const_cast<ZString*>(path), kAppName); }
ZRef<ZString> ZFirewallRule::appName() const { return m_attributes->stringForKey(key(kAppName).get()); }
void ZFirewallRule::setServiceName(const ZString* name) { setObject(const_cast<ZString*>(name), kServiceName); }
ZRef<ZString> ZFirewallRule::serviceName() const { return m_attributes->stringForKey(key(kServiceName).get()); }
void ZFirewallRule::setLocalPorts(const ZArray* ports) { setObject(const_cast<ZArray*>(ports), kLocalPorts); }
ZRef<ZArray> ZFirewallRule::localPorts() const { return m_attributes->arrayForKey(key(kLocalPorts).get()); }
void ZFirewallRule::setRemotePorts(const ZArray* ports) { setObject(const_cast<ZArray*>(ports), kRemotePorts); }
ZRef<ZArray> ZFirewallRule::remotePorts() const { return m_attributes->arrayForKey(key(kRemotePorts).get()); }
void ZFirewallRule::setLocalAddresses(const ZArray* addresses) {
    setObject(const_cast<ZArray*>(addresses), kLocalAddresses);
}
ZRef<ZArray> ZFirewallRule::localAddresses() const {
    return m_attributes->arrayForKey(key(kLocalAddresses).get());
}
void ZFirewallRule::setRemoteAddresses(const ZArray* addresses) {
    setObject(const_cast<ZArray*>(addresses), kRemoteAddresses);
}
ZRef<ZArray> ZFirewallRule::remoteAddresses() const {
    return m_attributes->arrayForKey(key(kRemoteAddresses).get());
}
void ZFirewallRule::setProtocol(int32_t protocol) { setInteger(protocol, kProtocol); }
int32_t ZFirewallRule::protocol() const { return integer(kProtocol, kZFirewallProtocolNotSet); }
void ZFirewallRule::setProfiles(int32_t profiles) { setInteger(profiles, kProfiles); }
int32_t ZFirewallRule::profiles() const { return integer(kProfiles, 0); }
void ZFirewallRule::setInterfaceTypes(int32_t types) { setInteger(types, kInterfaceTypes); }
int32_t ZFirewallRule::interfaceTypes() const { return integer(kInterfaceTypes, 0); }
void ZFirewallRule::setDirection(int32_t direction) { setInteger(direction, kDirection); }
int32_t ZFirewallRule::direction() const { return integer(kDirection, 0); }
void ZFirewallRule::setAction(int32_t action) { setInteger(action, kAction); }
int32_t ZFirewallRule::action() const { return integer(kAction, 0); }
