// A record of a name, a reason and user info. Nothing in the library throws;
// an exception is a value like any other.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZDictionary;

class ZException : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Keeps a reference to each field; any may be null.
    static ZRef<ZException> exceptionWithName(const ZString* name, const ZString* reason, ZDictionary* userInfo);

    ZRef<ZString> name() const;
    ZRef<ZString> reason() const;
    ZRef<ZDictionary> userInfo() const;

    // "<ZException " then the name, the reason and the user info's
    // description where present, without separators, then ">".
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZException(const ZString* name, const ZString* reason, ZDictionary* userInfo);
    ~ZException() override;

private:
    ZRef<ZString> m_name;
    ZRef<ZString> m_reason;
    ZRef<ZDictionary> m_userInfo;
};
