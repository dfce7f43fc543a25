#include "ArborFoundation/System/ZLocation.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

TEST(ZLocationTest, DictionaryRoundTripKeepsEveryValue) {
    ZLocation::Values values{48.8566, 2.3522, 35.5, 1.25, 270.0, 12.0, 3.5, 1700000000.25};
    ZRef<ZDictionary> dictionary = ZLocation::locationWithValues(values)->dictionaryRepresentation();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->count(), 8u);
    for (const char* key : {"lat", "lng", "alt", "speed", "course", "horizAcc", "vertAcc", "ts"}) {
        ZRef<ZNumber> number = dictionary->numberForKey(ZString::constant(key).get());
        ASSERT_TRUE(number) << key;
        EXPECT_TRUE(number->isFloat()) << key;
    }
    ZRef<ZLocation> back = ZLocation::locationWithDictionary(dictionary.get());
    ASSERT_TRUE(back);
    const ZLocation::Values& v = back->values();
    EXPECT_EQ(v.latitude, values.latitude);
    EXPECT_EQ(v.longitude, values.longitude);
    EXPECT_EQ(v.altitude, values.altitude);
    EXPECT_EQ(v.speed, values.speed);
    EXPECT_EQ(v.course, values.course);
    EXPECT_EQ(v.horizontalAccuracy, values.horizontalAccuracy);
    EXPECT_EQ(v.verticalAccuracy, values.verticalAccuracy);
    EXPECT_EQ(v.timestamp, values.timestamp);
}

TEST(ZLocationTest, MissingAndWrongKeys) {
    auto dictionaryWith = [](std::initializer_list<std::pair<const char*, ZRef<ZObject>>> entries) {
        ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
        for (const auto& [key, value] : entries)
            EXPECT_EQ(d->setObjectForKey(value.get(), ZString::constant(key).get()), kZOK);
        return d;
    };
    auto number = [](double value) { return ZRef<ZObject>(ZNumber::numberWithDouble(value).get()); };
    auto text = [](const char* value) { return ZRef<ZObject>(ZString::constant(value).get()); };

    EXPECT_FALSE(ZLocation::locationWithDictionary(nullptr));
    EXPECT_FALSE(ZLocation::locationWithDictionary(dictionaryWith({{"lng", number(2)}}).get()));
    EXPECT_FALSE(ZLocation::locationWithDictionary(dictionaryWith({{"lat", number(1)}}).get()));
    EXPECT_FALSE(ZLocation::locationWithDictionary(dictionaryWith({{"lat", text("1")}, {"lng", number(2)}}).get()));

    // Missing or non-number extras are 0; no "ts" stays 0.
    ZRef<ZLocation> plain = ZLocation::locationWithDictionary(
        dictionaryWith({{"lat", number(1)}, {"lng", number(2)}, {"alt", text("high")}}).get());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->values().altitude, 0.0);
    EXPECT_EQ(plain->values().timestamp, 0.0);

    // A negative time stamp becomes now.
    const double before = ZCurrentTime();
    ZRef<ZLocation> stamped = ZLocation::locationWithDictionary(
        dictionaryWith({{"lat", number(1)}, {"lng", number(2)}, {"ts", number(-1)}}).get());
    ASSERT_TRUE(stamped);
    EXPECT_GE(stamped->values().timestamp, before);
    EXPECT_LE(stamped->values().timestamp, ZCurrentTime());
}

}  // namespace
