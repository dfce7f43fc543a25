// ZGenericLocalizer: the process's table of translations. User-visible texts
// are written in the code in English; that text is the key under which the
// loaded table keeps its translation. A key that is not in the table is
// answered unchanged, so a missing translation shows the English text.
//
// Any thread. Loading and lookups are serialised by one lock, so a table may
// even be loaded while other threads look texts up.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableDictionary;
class ZString;

class ZGenericLocalizer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new localizer with no translations, count 0.
    static ZRef<ZObject> create();
    // The process's localizer (made on first request), retained; null when
    // the class is not registered or the registry has shut down.
    static ZRef<ZGenericLocalizer> sharedLocalizer();

    void* conformsTo(ZClassName name) override;

    // Parses a whole strings table (see ZLocalizedStringsLoader) and adds its
    // pairs to the translations; a later table wins on equal keys. Pairs read
    // before an error in the table are kept. kZOK, kZErrFail for a null data
    // or a table that did not parse to its end.
    ZResult loadFromData(ZData* data);
    // The translation of the key, or (logged as missing) the key itself;
    // null for a null key.
    ZRef<ZString> localizedString(const ZString* key);

protected:
    explicit ZGenericLocalizer(ZRef<ZMutableDictionary> translations);
    ~ZGenericLocalizer() override;

private:
    std::mutex m_lock;                         // guards m_translations
    ZRef<ZMutableDictionary> m_translations;   // key text to translated text
};

// The call every window makes: the translation of a NUL-terminated UTF-8 key
// from the shared localizer. The comment is a note for translators (such as
// "[Common] Password strength") and plays no part in the lookup. Null for a
// null key; the key itself when there is no shared localizer.
ZRef<ZString> ZLocalizedString(const char* key, const char* comment);
