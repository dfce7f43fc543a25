// ZDateFormatterPosix: the date formatter over the C library's locale data.
// Day and month names, the AM/PM designators and the default pictures come
// from the user's time locale (LC_ALL, LC_TIME or LANG at construction); the
// default picture is the locale's date format, a space and its time format,
// turned from strftime conversions into picture letters ("M/d/yyyy" and
// "h:mm tt" when the locale gives none).
//
// A picture is read in one pass: date and time letters are replaced where they
// stand, so names and quoted text in the result are never read again as
// letters. Registered as the implementation of "ZDateFormatter".
#pragma once

#include <memory>

#include "ArborFoundation/Dates/ZDateFormatter.h"

class ZDateFormatterPosix : public ZDateFormatter {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // The picture of a strftime format ("%d.%m.%Y" gives "dd.MM.yyyy");
    // literal letters are quoted, conversions without a picture letter are
    // dropped. ampmFormat stands in for "%r" (the locale's 12-hour time).
    static ZRef<ZString> pictureFromStrftimeFormat(const char* format, const char* ampmFormat);

    void* conformsTo(ZClassName name) override;

    void setDateFormat(const ZString* picture) override;
    ZRef<ZString> stringFromDate(const ZDate* date) override;

    // The stored picture, or null.
    const ZString* dateFormat() const { return m_picture.get(); }

protected:
    ZDateFormatterPosix();
    ~ZDateFormatterPosix() override;

private:
    struct Native;
    std::unique_ptr<Native> m_native;  // the time locale the names come from
    ZRef<ZString> m_picture;
};
