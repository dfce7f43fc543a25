// A failure code with a user-info dictionary and a text meant for people.
// Immutable after creation; may be passed between threads.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZDictionary;

// The user-info key of the text meant to be shown to a person.
ZRef<ZString> kZErrorHumanReadableTag();

class ZError : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Keeps a reference to the user info (which may be null).
    static ZRef<ZError> errorWithCode(ZResult code, ZDictionary* userInfo);
    // Code -1 with the text under kZErrorHumanReadableTag.
    static ZRef<ZError> errorWithHumanReadableText(const ZString* text);

    ZResult code() const { return m_code; }
    ZRef<ZDictionary> userInfo() const;
    // The string under kZErrorHumanReadableTag, or else the description.
    virtual ZRef<ZString> humanReadableText() const;

    // "<ZError: " code, the user info's description, ">".
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZError(ZResult code, ZDictionary* userInfo);
    ~ZError() override;

private:
    ZResult m_code;
    ZRef<ZDictionary> m_userInfo;
};
