// ZLocalePosix: the user's interface languages from the environment, in the
// order gettext consults them: each entry of LANGUAGE (a colon-separated list,
// honoured only when the messages locale is not "C"), then the first of
// LC_ALL, LC_MESSAGES and LANG that is set. Locale names become language tags:
// "pt_BR.UTF-8@euro" gives "pt-BR"; "C" and "POSIX" name no language.
//
// The service runs as its own user in no session and reads its own
// environment; nothing is impersonated. Registered as the implementation of
// "ZLocale", made anew for each use.
#pragma once

#include "ArborFoundation/System/ZLocale.h"

class ZArray;

class ZLocalePosix : public ZLocale {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // The language tag of a POSIX locale name, or null when it names none.
    static ZRef<ZString> languageTagFromLocaleName(const char* localeName);
    // Every preferred language, in order and without repeats (possibly empty).
    static ZRef<ZArray> preferredUILanguages();

    void* conformsTo(ZClassName name) override;

    // Logs the list (tag "Locale", level 3) and answers its first entry.
    ZRef<ZString> preferredUILanguage() const override;

protected:
    ZLocalePosix() = default;
    ~ZLocalePosix() override = default;
};
