#include "Platform/Firewall/ZFirewallRulerRegistry.h"

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZFirewallRule.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryKey.h"

Z_DEFINE_CLASS_NAME(ZFirewallRulerRegistry);
Z_REGISTER_IMPLEMENTATION(ZFirewallRulerRegistry, ZFirewallRuler, &ZFirewallRulerRegistry::create, 1);

namespace {

constexpr const char* kLogTag = "FirewallRulerWin";
constexpr const char kPolicyPath[] = "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";
constexpr const char kRulesKey[] = "FirewallRules";

// Platform values.
constexpr int32_t kNetFwProtocolAny = 256;
constexpr int32_t kNetFwProfileDomain = 1;
constexpr int32_t kNetFwProfilePrivate = 2;
constexpr int32_t kNetFwProfilePublic = 4;
constexpr int32_t kNetFwProfileAll = 0x7FFFFFFF;
constexpr int32_t kNetFwDirectionIn = 1;
constexpr int32_t kNetFwActionAllow = 1;

// A rule as the store keeps it: the platform's property texts. Numbers are
// kept as text until read.
struct StoredRule {
    std::u16string valueName;                         // the store's name for the entry
    std::vector<std::pair<std::u16string, std::u16string>> properties;  // in store order

    const std::u16string* find(const char16_t* name) const {
        for (const auto& [key, value] : properties) {
            if (key == name)
                return &value;
        }
        return nullptr;
    }
    void set(const char16_t* name, std::u16string value) {
        for (auto& [key, existing] : properties) {
            if (key == name) {
                existing = std::move(value);
                return;
            }
        }
        properties.emplace_back(name, std::move(value));
    }
};

// The property names the store knows, and whether each holds a number.
struct PropertyName {
    const char16_t* name;
    bool isNumber;
};
constexpr PropertyName kProperties[] = {
    {u"Name", false},         {u"Description", false},    {u"Grouping", false},       {u"ApplicationName", false},
    {u"ServiceName", false},  {u"Protocol", true},        {u"LocalPorts", false},     {u"RemotePorts", false},
    {u"LocalAddresses", false}, {u"RemoteAddresses", false}, {u"InterfaceTypes", false}, {u"Profiles", true},
    {u"Direction", true},     {u"Action", true},          {u"Enabled", true},
};

std::u16string unitsOf(const ZString* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text->characters()), text->length())
                : std::u16string();
}

ZRef<ZString> stringOf(const std::u16string& units) {
    return ZString::stringWithCharacters(reinterpret_cast<const ZChar*>(units.data()), units.size());
}

ZRef<ZString> stringOf(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

std::u16string numberText(int64_t value) {
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// A decimal int32 ("-" allowed); false for anything else.
bool parseNumber(const std::u16string& text, int32_t& out) {
    size_t i = 0;
    bool isNegative = false;
    if (i < text.size() && text[i] == u'-') {
        isNegative = true;
        ++i;
    }
    if (i == text.size() || text.size() - i > 10)
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        value = value * 10 + (text[i] - u'0');  // at most 10 digits: no overflow of 64 bits
    }
    value = isNegative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

int32_t numberProperty(const StoredRule& rule, const char16_t* name, int32_t absent) {
    const std::u16string* text = rule.find(name);
    int32_t value = absent;
    // Entries were checked when read: a present number parses.
    if (text && !parseNumber(*text, value))
        return absent;
    return value;
}

std::u16string textProperty(const StoredRule& rule, const char16_t* name, const char16_t* absent) {
    const std::u16string* text = rule.find(name);
    return text ? *text : std::u16string(absent);
}

// Decodes one entry: a multi-string of "Name=value" items with known names,
// numbers where numbers belong, each name once. False when damaged.
bool decodeEntry(uint32_t type, const ZData* data, StoredRule& rule) {
    // A multi-string of UTF-16 units.
    if (type != kZRegistryTypeMultiString || !data || data->length() % 2 != 0)
        return false;
    const size_t count = data->length() / 2;
    std::u16string units(count, u'\0');
    data->getBytes(units.data(), data->length());
    size_t start = 0;
    while (start < count) {
        size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos)
            end = count;
        // An empty item ends the list.
        if (end == start)
            break;
        const std::u16string item = units.substr(start, end - start);
        start = end + 1;
        const size_t equals = item.find(u'=');
        if (equals == std::u16string::npos)
            return false;
        const std::u16string name = item.substr(0, equals);
        std::u16string value = item.substr(equals + 1);
        const PropertyName* known = nullptr;
        for (const PropertyName& property : kProperties) {
            if (name == property.name)
                known = &property;
        }
        // Unknown names, repeated names and numbers that do not parse.
        if (!known || rule.find(known->name))
            return false;
        int32_t number = 0;
        if (known->isNumber && !parseNumber(value, number))
            return false;
        rule.properties.emplace_back(known->name, std::move(value));
    }
    return true;
}

std::u16string encodeEntry(const StoredRule& rule) {
    std::u16string units;
    for (const auto& [name, value] : rule.properties) {
        units += name;
        units += u'=';
        units += value;
        units += u'\0';
    }
    units += u'\0';
    return units;
}

ZResult openPolicyKey(const char* subkey, bool isWritable, ZRef<ZRegistryKey>& out) {
    ZRef<ZString> path = ZString::stringWithFormat("%s\\%s", kPolicyPath, subkey);
    return isWritable ? ZRegistryKey::createKey(ZRegistryHive::localMachine, path.get(), out)
                      : ZRegistryKey::openKey(ZRegistryHive::localMachine, path.get(), out);
}

// Every stored rule in store order. A store without the rules key is empty;
// a store that cannot be read or holds a damaged entry fails, logged.
ZResult readStore(const MObject* logObject, std::vector<StoredRule>& out) {
    out.clear();
    ZRef<ZRegistryKey> key;
    ZResult opened = openPolicyKey(kRulesKey, /*isWritable=*/false, key);
    if (opened.code() == kZErrFileNotFound)
        return kZOK;
    ZRef<ZArray> names;
    ZResult listed = opened.ok() ? key->valueNames(names) : opened;
    if (listed.failed() || !names) {
        ZLog(kLogTag, logObject, kZLogDebug, "failed to get rules count with result [0x%x].", listed.code());
        return kZErrFail;
    }
    for (uint64_t i = 0; i < names->count(); ++i) {
        ZString* name = ZConformsTo<ZString>(names->objectAtIndexUnretained(i));
        ZRegistryValueType type = kZRegistryTypeNone;
        ZRef<ZData> data;
        StoredRule rule;
        rule.valueName = unitsOf(name);
        ZResult queried = key->queryValue(name, &type, &data);
        if (queried.failed() || !decodeEntry(type, data.get(), rule)) {
            ZLog(kLogTag, logObject, kZLogWarn, "firewall rule store entry \"%s\" is damaged (%d).",
                 name ? name->UTF8String() : "", queried.code());
            return kZErrFail;
        }
        out.push_back(std::move(rule));
    }
    return kZOK;
}

ZResult writeEntry(ZRegistryKey* key, const StoredRule& rule) {
    const std::u16string units = encodeEntry(rule);
    ZRef<ZString> name = stringOf(rule.valueName);
    return key->setValue(name.get(), kZRegistryTypeMultiString, units.data(), units.size() * 2);
}

// A rule from the store, converted to rule values.
ZRef<ZFirewallRule> ruleFromStored(const StoredRule& stored) {
    ZRef<ZFirewallRule> rule = ZFirewallRule::rule();
    if (!rule)
        return nullptr;
    if (const std::u16string* text = stored.find(u"Name"))
        rule->setName(stringOf(*text).get());
    if (const std::u16string* text = stored.find(u"Grouping"))
        rule->setGrouping(stringOf(*text).get());
    if (const std::u16string* text = stored.find(u"ApplicationName"))
        rule->setAppName(stringOf(*text).get());
    if (const std::u16string* text = stored.find(u"ServiceName"))
        rule->setServiceName(stringOf(*text).get());
    if (const std::u16string* text = stored.find(u"Description"))
        rule->setRuleDescription(stringOf(*text).get());
    rule->setProtocol(numberProperty(stored, u"Protocol", kNetFwProtocolAny));
    auto list = [&](const char16_t* name, bool withNumbers) {
        ZRef<ZString> text = stringOf(textProperty(stored, name, u"*"));
        ZRef<ZArray> items = ZFirewallRulerRegistry::listFromText(text.get(), withNumbers);
        return items && items->count() > 0 ? items : nullptr;
    };
    rule->setLocalPorts(list(u"LocalPorts", true).get());
    rule->setRemotePorts(list(u"RemotePorts", true).get());
    rule->setLocalAddresses(list(u"LocalAddresses", false).get());
    rule->setRemoteAddresses(list(u"RemoteAddresses", false).get());
    const std::u16string types = textProperty(stored, u"InterfaceTypes", u"All");
    if (!types.empty())
        rule->setInterfaceTypes(ZFirewallRulerRegistry::interfaceTypesFromText(stringOf(types).get()));
    rule->setProfiles(
        ZFirewallRulerRegistry::ruleProfilesFromNetFwProfiles(numberProperty(stored, u"Profiles", kNetFwProfileAll)));
    rule->setDirection(
        ZFirewallRulerRegistry::ruleDirectionFromNetFwDirection(numberProperty(stored, u"Direction", kNetFwDirectionIn)));
    rule->setAction(
        ZFirewallRulerRegistry::ruleActionFromNetFwAction(numberProperty(stored, u"Action", kNetFwActionAllow)));
    rule->setEnabled(numberProperty(stored, u"Enabled", 0) != 0);
    return rule;
}

// The group's rules that apply to any of the platform profiles.
std::vector<size_t> groupMembers(const std::vector<StoredRule>& stored, const std::u16string& group,
                                 int32_t netFwProfiles) {
    std::vector<size_t> members;
    for (size_t i = 0; i < stored.size(); ++i) {
        const std::u16string* grouping = stored[i].find(u"Grouping");
        if (!grouping || *grouping != group)
            continue;
        const int32_t profiles = numberProperty(stored[i], u"Profiles", kNetFwProfileAll);
        if ((profiles & netFwProfiles) != 0)
            members.push_back(i);
    }
    return members;
}

// The state of the group's rules: kZOK with the state when they agree, 1
// when they are mixed or there are none, kZErrFail when the store cannot be
// read.
ZResult ruleGroupState(const MObject* logObject, const ZString* group, int32_t netFwProfiles, bool& isEnabled) {
    std::vector<StoredRule> stored;
    Z_RETURN_IF_FAILED(readStore(logObject, stored));
    const std::vector<size_t> members = groupMembers(stored, unitsOf(group), netFwProfiles);
    if (members.empty())
        return 1;
    size_t enabled = 0;
    for (size_t i : members)
        enabled += numberProperty(stored[i], u"Enabled", 0) != 0 ? 1 : 0;
    if (enabled != 0 && enabled != members.size())
        return 1;
    isEnabled = enabled != 0;
    return kZOK;
}

}  // namespace

ZRef<ZObject> ZFirewallRulerRegistry::create() { return ZRef<ZObject>(new ZFirewallRulerRegistry()); }

void* ZFirewallRulerRegistry::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFirewallRulerRegistry, ZFirewallRuler>(this, name);
}

int32_t ZFirewallRulerRegistry::netFwProtocolFromRuleProtocol(int32_t protocol) { return protocol; }

int32_t ZFirewallRulerRegistry::netFwProfilesFromRuleProfiles(int32_t profiles) {
    if (profiles == kZFirewallProfileAll)
        return kNetFwProfileAll;
    int32_t result = 0;
    if (profiles & kZFirewallProfileDomain)
        result |= kNetFwProfileDomain;
    if (profiles & kZFirewallProfilePrivate)
        result |= kNetFwProfilePrivate;
    if (profiles & kZFirewallProfilePublic)
        result |= kNetFwProfilePublic;
    return result;
}

int32_t ZFirewallRulerRegistry::ruleProfilesFromNetFwProfiles(int32_t profiles) {
    if (profiles == kNetFwProfileAll)
        return kZFirewallProfileAll;
    int32_t result = 0;
    if (profiles & kNetFwProfileDomain)
        result |= kZFirewallProfileDomain;
    if (profiles & kNetFwProfilePrivate)
        result |= kZFirewallProfilePrivate;
    if (profiles & kNetFwProfilePublic)
        result |= kZFirewallProfilePublic;
    return result;
}

int32_t ZFirewallRulerRegistry::netFwDirectionFromRuleDirection(int32_t direction) {
    return direction == kZFirewallDirectionIn || direction == kZFirewallDirectionOut ? direction : -1;
}

int32_t ZFirewallRulerRegistry::ruleDirectionFromNetFwDirection(int32_t direction) {
    return direction == 1 || direction == 2 ? direction : -1;
}

int32_t ZFirewallRulerRegistry::netFwActionFromRuleAction(int32_t action) {
    if (action == kZFirewallActionAllow)
        return 1;
    if (action == kZFirewallActionMax)
        return 2;
    return 0;
}

int32_t ZFirewallRulerRegistry::ruleActionFromNetFwAction(int32_t action) {
    if (action >= 0 && action <= 2)
        return action + 1;
    return -1;
}

ZRef<ZString> ZFirewallRulerRegistry::interfaceTypesText(int32_t types) {
    if (types == kZFirewallInterfaceAll)
        return stringOf("All");
    std::string text;
    const struct {
        int32_t bit;
        const char* name;
    } names[] = {{kZFirewallInterfaceRemoteAccess, "RemoteAccess"},
                 {kZFirewallInterfaceWireless, "Wireless"},
                 {kZFirewallInterfaceLan, "Lan"}};
    for (const auto& entry : names) {
        if (types & entry.bit)
            text += (text.empty() ? "" : ",") + std::string(entry.name);
    }
    return text.empty() ? nullptr : stringOf(text.c_str());
}

int32_t ZFirewallRulerRegistry::interfaceTypesFromText(const ZString* text) {
    if (!text)
        return 0;
    if (text->compareCString("All", kZStringEncodingUTF8) == 0)
        return kZFirewallInterfaceAll;
    ZRef<ZArray> items = text->componentsSeparatedByString(ZString::constant(",").get());
    int32_t types = 0;
    for (uint64_t i = 0; items && i < items->count(); ++i) {
        const ZString* item = ZConformsTo<ZString>(items->objectAtIndexUnretained(i));
        if (!item)
            continue;
        if (item->compareCString("RemoteAccess", kZStringEncodingUTF8) == 0)
            types |= kZFirewallInterfaceRemoteAccess;
        else if (item->compareCString("Wireless", kZStringEncodingUTF8) == 0)
            types |= kZFirewallInterfaceWireless;
        else if (item->compareCString("Lan", kZStringEncodingUTF8) == 0)
            types |= kZFirewallInterfaceLan;
        else if (item->compareCString("All", kZStringEncodingUTF8) == 0)
            return kZFirewallInterfaceAll;
    }
    return types;
}

ZRef<ZString> ZFirewallRulerRegistry::listText(const ZArray* items) {
    if (!items)
        return nullptr;
    ZRef<ZMutableString> text = ZMutableString::string();
    for (uint64_t i = 0; i < items->count(); ++i) {
        ZObject* item = items->objectAtIndexUnretained(i);
        if (i > 0)
            text->appendCString(",", kZStringEncodingUTF8);
        if (const ZNumber* number = ZConformsTo<ZNumber>(item))
            text->appendFormat("%d", number->intValue());
        else if (const ZString* string = ZConformsTo<ZString>(item))
            text->appendString(string);
        else
            return nullptr;
    }
    return ZRef<ZString>(text.get());
}

ZRef<ZArray> ZFirewallRulerRegistry::listFromText(const ZString* text, bool withNumbers) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!text || !list)
        return list;
    ZRef<ZArray> items = text->componentsSeparatedByString(ZString::constant(",").get());
    for (uint64_t i = 0; items && i < items->count(); ++i) {
        ZString* item = ZConformsTo<ZString>(items->objectAtIndexUnretained(i));
        if (!item || item->length() == 0)
            continue;
        int32_t number = 0;
        const bool isPort = withNumbers && parseNumber(unitsOf(item), number) && number > 0;
        ZResult added = isPort ? list->addObject(ZNumber::numberWithInt(number).get()) : list->addObject(item);
        if (added.failed())
            return nullptr;
    }
    return ZRef<ZArray>(list.get());
}

ZResult ZFirewallRulerRegistry::addRule(const ZFirewallRule* rule) {
    if (!rule || !rule->name() || !rule->grouping())
        return kZErrFail;
    StoredRule stored;
    stored.set(u"Name", unitsOf(rule->name().get()));
    stored.set(u"Grouping", unitsOf(rule->grouping().get()));
    if (ZRef<ZString> text = rule->appName())
        stored.set(u"ApplicationName", unitsOf(text.get()));
    if (ZRef<ZString> text = rule->serviceName())
        stored.set(u"ServiceName", unitsOf(text.get()));
    if (ZRef<ZString> text = rule->ruleDescription())
        stored.set(u"Description", unitsOf(text.get()));
    if (rule->protocol() != kZFirewallProtocolNotSet)
        stored.set(u"Protocol", numberText(netFwProtocolFromRuleProtocol(rule->protocol())));
    if (rule->interfaceTypes() != 0) {
        if (ZRef<ZString> text = interfaceTypesText(rule->interfaceTypes()))
            stored.set(u"InterfaceTypes", unitsOf(text.get()));
    }
    const struct {
        ZRef<ZArray> items;
        const char16_t* property;
    } lists[] = {{rule->localPorts(), u"LocalPorts"},
                 {rule->remotePorts(), u"RemotePorts"},
                 {rule->localAddresses(), u"LocalAddresses"},
                 {rule->remoteAddresses(), u"RemoteAddresses"}};
    for (const auto& list : lists) {
        if (!list.items)
            continue;
        ZRef<ZString> text = listText(list.items.get());
        if (!text) {
            ZLog(kLogTag, this, kZLogDebug, "a port or address list holds an item that is neither a number nor a text.");
            return kZErrFail;
        }
        stored.set(list.property, unitsOf(text.get()));
    }
    if (rule->profiles() != 0)
        stored.set(u"Profiles", numberText(netFwProfilesFromRuleProfiles(rule->profiles())));
    if (rule->direction() != 0)
        stored.set(u"Direction", numberText(netFwDirectionFromRuleDirection(rule->direction())));
    if (rule->action() != 0)
        stored.set(u"Action", numberText(netFwActionFromRuleAction(rule->action())));
    stored.set(u"Enabled", numberText(rule->isEnabled() ? 1 : 0));

    // The new entry is named after the highest number in use.
    std::vector<StoredRule> existing;
    if (readStore(this, existing).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Rule addition failed: %x.", kZErrFileIO);
        return kZErrFail;
    }
    int32_t highest = 0;
    for (const StoredRule& entry : existing) {
        int32_t number = 0;
        if (entry.valueName.starts_with(u"Rule-") && parseNumber(entry.valueName.substr(5), number) &&
            number > highest)
            highest = number;
    }
    if (highest == INT32_MAX) {
        ZLog(kLogTag, this, kZLogDebug, "Rule addition failed: %x.", kZErrOverflow);
        return kZErrFail;
    }
    stored.valueName = u"Rule-" + numberText(highest + 1);
    ZRef<ZRegistryKey> key;
    ZResult result = openPolicyKey(kRulesKey, /*isWritable=*/true, key);
    if (result.ok())
        result = writeEntry(key.get(), stored);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Rule addition failed: %x.", result.code());
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZFirewallRulerRegistry::removeRule(const ZFirewallRule* rule) {
    if (!rule)
        return kZErrFail;
    ZRef<ZString> name = rule->name();
    if (!name)
        return kZErrFail;
    std::vector<StoredRule> stored;
    ZResult result = readStore(this, stored);
    ZRef<ZRegistryKey> key;
    if (result.ok() && !stored.empty())
        result = openPolicyKey(kRulesKey, /*isWritable=*/true, key);
    const std::u16string wanted = unitsOf(name.get());
    for (size_t i = 0; result.ok() && i < stored.size(); ++i) {
        const std::u16string* ruleName = stored[i].find(u"Name");
        if (ruleName && *ruleName == wanted)
            result = key->deleteValue(stringOf(stored[i].valueName).get());
    }
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "rule \"%s\" removing failed with code 0x%x.", name->UTF8String(), result.code());
        return kZErrFail;
    }
    return kZOK;
}

ZRef<ZArray> ZFirewallRulerRegistry::rules() {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    std::vector<StoredRule> stored;
    if (!list || readStore(this, stored).failed())
        return ZArray::array();
    for (const StoredRule& entry : stored) {
        ZRef<ZFirewallRule> rule = ruleFromStored(entry);
        if (!rule || list->addObject(rule.get()).failed())
            return ZArray::array();
    }
    return ZRef<ZArray>(list.get());
}

ZResult ZFirewallRulerRegistry::setProfileEnabled(int32_t profile, bool isEnabled) {
    int32_t type = kNetFwProfilePrivate;
    if (profile == kZFirewallProfileDomain)
        type = kNetFwProfileDomain;
    else if (profile == kZFirewallProfilePublic)
        type = kNetFwProfilePublic;
    else if (profile == kZFirewallProfileAll)
        type = kNetFwProfileAll;
    const struct {
        int32_t type;
        const char* key;
    } keys[] = {{kNetFwProfileDomain, "DomainProfile"},
                {kNetFwProfilePrivate, "StandardProfile"},
                {kNetFwProfilePublic, "PublicProfile"}};
    const uint32_t value = isEnabled ? 1 : 0;
    for (const auto& entry : keys) {
        if ((type & entry.type) == 0)
            continue;
        ZRef<ZRegistryKey> key;
        ZResult result = openPolicyKey(entry.key, /*isWritable=*/true, key);
        if (result.ok())
            result = key->setValue(ZString::constant("EnableFirewall").get(), kZRegistryTypeDWord, &value, 4);
        if (result.failed()) {
            ZLog(kLogTag, this, kZLogDebug, "profile enabled state changing failed: profile %d, enable %d, error 0x%x.", type,
                 isEnabled ? 1 : 0, result.code());
            return kZErrFail;
        }
    }
    return kZOK;
}

bool ZFirewallRulerRegistry::isRuleGroupEnabled(const ZString* group, int32_t profiles, bool* isUsable) {
    if (!group || profiles == 0)
        return false;
    bool isEnabled = false;
    const int32_t netFwProfiles = netFwProfilesFromRuleProfiles(profiles);
    ZResult state = ruleGroupState(this, group, netFwProfiles, isEnabled);
    if (state.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "checking rule group \"%s\" for profiles %x failed with code 0x%x.",
             group->UTF8String(), netFwProfiles, state.code());
        return false;
    }
    if (isUsable)
        *isUsable = state.code() == kZOK;
    return state.code() == kZOK && isEnabled;
}

ZResult ZFirewallRulerRegistry::setRuleGroupEnabled(const ZString* group, int32_t profiles, bool isEnabled) {
    if (!group || profiles == 0)
        return kZErrFail;
    const int32_t netFwProfiles = netFwProfilesFromRuleProfiles(profiles);
    bool isUsable = false;
    const bool current = isRuleGroupEnabled(group, profiles, &isUsable);
    // A state that could not be read, or is mixed, is not the wanted one
    // whatever it is asked to be.
    if (!isUsable)
        return kZErrFail;
    if (current == isEnabled)
        return kZOK;
    std::vector<StoredRule> stored;
    ZResult result = readStore(this, stored);
    ZRef<ZRegistryKey> key;
    if (result.ok())
        result = openPolicyKey(kRulesKey, /*isWritable=*/true, key);
    for (size_t i : result.ok() ? groupMembers(stored, unitsOf(group), netFwProfiles) : std::vector<size_t>()) {
        stored[i].set(u"Enabled", numberText(isEnabled ? 1 : 0));
        result = writeEntry(key.get(), stored[i]);
        if (result.failed())
            break;
    }
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "rule group \"%s\" enabled state changing to %d for profiles %x failed with code 0x%x.",
             group->UTF8String(), isEnabled ? 1 : 0, netFwProfiles, result.code());
        return kZErrFail;
    }
    return kZOK;
}

int32_t ZFirewallRulerRegistry::currentProfiles() {
    // No network location awareness here: the network counts as private.
    return ruleProfilesFromNetFwProfiles(kNetFwProfilePrivate);
}
