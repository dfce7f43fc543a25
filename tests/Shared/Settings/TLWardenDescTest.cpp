#include "Shared/Settings/TLWardenDesc.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

// Dictionaries to descriptors and back: missing "serviceIsOnline" is
// offline, a missing port or a non-dictionary is skipped, none gives none.
TEST(TLWardenDescTest, ConvertsServiceDictionaries) {
    auto entry = [](const char* type, ZRef<ZObject> port, ZRef<ZObject> online) {
        ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
        if (type) {
            EXPECT_TRUE(d->setObjectForKey(ZTestString(type).get(), ZTestString("serviceType").get()).ok());
        }
        if (port) {
            EXPECT_TRUE(d->setObjectForKey(port.get(), ZTestString("servicePort").get()).ok());
        }
        if (online) {
            EXPECT_TRUE(d->setObjectForKey(online.get(), ZTestString("serviceIsOnline").get()).ok());
        }
        return d;
    };
    ZRef<ZArray> input = ZArray::arrayWithObjects({
        entry("vnc", ZNumber::numberWithInt(5900), nullptr).get(),
        entry("rdp", ZNumber::numberWithInt(3389), ZNumber::trueNumber()).get(),
        entry("noport", nullptr, ZNumber::trueNumber()).get(),
        entry("textport", ZTestString("22"), nullptr).get(),
        ZTestString("not a dictionary").get(),
        entry(nullptr, ZNumber::numberWithInt(1), nullptr).get(),
    });
    ZRef<ZMutableArray> services = TLWardenDesc::servicesFromDictionaries(input.get());
    ASSERT_TRUE(services);
    ASSERT_EQ(services->count(), 3u);
    const char* descriptions[] = {"vnc:5900 offline", "rdp:3389 online", ":1 offline"};
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(ZTestText(services->objectAtIndex(i)->description()), descriptions[i]);

    ZRef<ZMutableArray> back = TLWardenDesc::dictionariesFromServices(services.get());
    ASSERT_EQ(back->count(), 3u);
    ZRef<ZMutableArray> again = TLWardenDesc::servicesFromDictionaries(back.get());
    EXPECT_TRUE(again->isEqual(services.get()));

    EXPECT_FALSE(TLWardenDesc::servicesFromDictionaries(nullptr));
    EXPECT_EQ(TLWardenDesc::dictionariesFromServices(nullptr)->count(), 0u);
    // Equality looks at type, port and the online flag.
    ZRef<TLWardenDesc> a = TLWardenDesc::create(ZTestString("vnc").get(), 5900, true);
    EXPECT_TRUE(a->isEqual(TLWardenDesc::create(ZTestString("vnc").get(), 5900, true).get()));
    EXPECT_FALSE(a->isEqual(TLWardenDesc::create(ZTestString("vnc").get(), 5900, false).get()));
    EXPECT_FALSE(a->isEqual(TLWardenDesc::create(ZTestString("vnc").get(), 5901, true).get()));
    EXPECT_FALSE(a->isEqual(TLWardenDesc::create(ZTestString("VNC").get(), 5900, true).get()));
}
