// ZLocation: one position sample, and its dictionary form, the form that
// travels between the programs ("lat", "lng", "alt", "speed", "course",
// "horizAcc", "vertAcc", "ts", each a double ZNumber). Immutable; any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZDictionary;

class ZLocation : public ZObject {
    Z_DECLARE_CLASS();

public:
    struct Values {
        double latitude = 0;            // degrees
        double longitude = 0;           // degrees
        double altitude = 0;            // metres; 0 when unknown
        double speed = 0;
        double course = 0;
        double horizontalAccuracy = 0;  // metres
        double verticalAccuracy = 0;    // metres
        double timestamp = 0;           // seconds since 1970-01-01 UTC
    };

    static ZRef<ZLocation> locationWithValues(const Values& values);
    // Null when "lat" or "lng" is missing or not a number; every other key
    // that is missing or not a number gives 0; a negative "ts" becomes the
    // current time.
    static ZRef<ZLocation> locationWithDictionary(const ZDictionary* dictionary);

    void* conformsTo(ZClassName name) override;

    const Values& values() const { return m_values; }
    // A new dictionary with the eight keys.
    ZRef<ZDictionary> dictionaryRepresentation() const;

protected:
    explicit ZLocation(const Values& values) : m_values(values) {}
    ~ZLocation() override = default;

private:
    const Values m_values;
};
