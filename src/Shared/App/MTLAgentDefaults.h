// MTLAgentDefaults: the table of default values of the agent settings keys,
// shared by the agent and the service. A reader takes a setting from its own
// store and falls back to this table when the key is absent there.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZDictionary;
class ZMutableArray;
class ZObject;
class ZString;

class MTLAgentDefaults : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new array of the eight permission names, in their fixed order; the
    // caller owns it.
    virtual ZRef<ZMutableArray> permissionNames() = 0;
    // The default's boolean value when it is a number; false when the key has
    // no default or the default is no number.
    virtual bool defaultBoolForKey(const ZString* key) = 0;
    // The whole table, for the readers of text and integer defaults. Never
    // changed after construction.
    virtual ZDictionary* defaults() = 0;

    // A setting as every reader takes it: the number under the key in the
    // settings when there is one, else the key's default (false when the
    // key has none). Null settings count as empty.
    bool settingBool(const ZDictionary* settings, const ZString* key);
    bool settingBool(const ZDictionary* settings, const char* key);
    // The value under the key in the settings, else the key's default; null
    // when neither has one.
    ZRef<ZObject> settingObject(const ZDictionary* settings, const char* key);
};
