// ZLocale: the user's interface language. The platform back end is registered
// with the class registry under "ZLocale" and made anew for each use; it
// holds no state. Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZLocale : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new instance of the registered back end, or null.
    static ZRef<ZLocale> create();
    // preferredLanguageCode of a new instance; null when none is registered.
    static ZRef<ZString> preferredLanguage();

    void* conformsTo(ZClassName name) override;

    // The part of preferredUILanguage before the first "-", in lower case;
    // "en" when there is no language or that part is empty. Never null
    // (unless memory is short).
    virtual ZRef<ZString> preferredLanguageCode() const;
    // The first of the user's preferred interface languages as a tag such as
    // "en-US", or null when the user has none.
    virtual ZRef<ZString> preferredUILanguage() const = 0;

protected:
    ZLocale() = default;
    ~ZLocale() override = default;
};
