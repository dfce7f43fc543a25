// ZDateFormatter: formats dates for display with a date and time picture in
// the Windows picture syntax ("M/d/yyyy h:mm tt", "dd MMMM", "HH:mm"): the
// date letters d M y g, the time letters h H m s t, text in single quotes
// taken literally ('' is a quote), every other character copied.
//
// The platform back end is registered with the class registry under
// "ZDateFormatter". A formatter belongs to one thread at a time.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZDate;
class ZString;

class ZDateFormatter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new formatter of the registered back end with the user's short date
    // picture, a space and the user's time picture; null when none is
    // registered.
    static ZRef<ZDateFormatter> dateFormatter();
    // The same with the picture set through setDateFormat.
    static ZRef<ZDateFormatter> dateFormatterWithFormat(const ZString* picture);

    void* conformsTo(ZClassName name) override;

    // Stores the picture with every "Y" turned into "y" (the pictures know only
    // the lower-case year letter). A null picture clears it.
    virtual void setDateFormat(const ZString* picture) = 0;
    // Parsing display text back into a date is not offered here: null.
    virtual ZRef<ZDate> dateFromString(const ZString* text);
    // The date in local time through the picture; null for a null date, an
    // unset picture, or a date that has no calendar fields.
    virtual ZRef<ZString> stringFromDate(const ZDate* date) = 0;

    // With the flag clear, time letters in the picture are copied as they are
    // instead of being replaced. Set after construction.
    void setIncludesTime(bool includesTime) { m_includesTime = includesTime; }
    bool includesTime() const { return m_includesTime; }

protected:
    ZDateFormatter() = default;
    ~ZDateFormatter() override = default;

private:
    bool m_includesTime = true;
};
