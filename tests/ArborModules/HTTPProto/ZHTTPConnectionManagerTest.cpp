#include "ArborModules/HTTPProto/ZHTTPConnectionManager.h"

#include <gtest/gtest.h>

#include "ArborModules/HTTPProto/ZHTTPConnectionEntry.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

double s_now = 1000.0;
double testClock() { return s_now; }

ZRef<ZHTTPConnectionEntry> entryFor(const char* key) {
    ZRef<ZString> k = Z(key);
    return ZHTTPConnectionEntry::init(k.get(), ZFeedInputStream::create().get(), ZCollectOutputStream::create().get(),
                                      /*viaProxy=*/false);
}

}  // namespace

TEST(ZHTTPConnectionManager, IdleEntriesExpireAfterSixtySeconds) {
    ZRef<ZHTTPConnectionManager> manager = ZHTTPConnectionManager::manager();
    manager->setClock(&testClock);
    ZRef<ZString> key = Z("example.com:443");

    s_now = 1000.0;
    ZRef<ZHTTPConnectionEntry> entry = entryFor("example.com:443");
    manager->addEntry(entry.get());
    s_now += 59.0;
    ZRef<ZHTTPConnectionEntry> taken = manager->takeConnectionForKey(key.get());
    EXPECT_EQ(taken.get(), entry.get());
    EXPECT_TRUE(manager->takeConnectionForKey(key.get()).isNull());  // taking removes it

    manager->addEntry(entry.get());  // handing back stamps it again
    EXPECT_EQ(entry->lastUse(), s_now);
    s_now += 60.0;
    EXPECT_TRUE(manager->takeConnectionForKey(key.get()).isNull());
    EXPECT_EQ(manager->entryCount(), 0u);
}

TEST(ZHTTPConnectionManager, OldestFirstAndKeysCompareByValue) {
    ZRef<ZHTTPConnectionManager> manager = ZHTTPConnectionManager::manager();
    manager->setClock(&testClock);
    s_now = 5000.0;
    ZRef<ZHTTPConnectionEntry> first = entryFor("a:80");
    ZRef<ZHTTPConnectionEntry> other = entryFor("b:80");
    ZRef<ZHTTPConnectionEntry> second = entryFor("a:80");
    manager->addEntry(first.get());
    manager->addEntry(other.get());
    s_now += 1.0;
    manager->addEntry(second.get());
    EXPECT_EQ(manager->takeConnectionForKey(Z("a:80").get()).get(), first.get());
    EXPECT_EQ(manager->takeConnectionForKey(Z("a:80").get()).get(), second.get());
    EXPECT_EQ(manager->takeConnectionForKey(Z("b:80").get()).get(), other.get());
}

TEST(ZHTTPConnectionManager, StaleAndSurplusEntriesAreDropped) {
    ZRef<ZHTTPConnectionManager> manager = ZHTTPConnectionManager::manager();
    manager->setClock(&testClock);
    s_now = 100.0;
    ZRef<ZHTTPConnectionEntry> stale = entryFor("never-asked:80");
    manager->addEntry(stale.get());
    s_now += 61.0;
    // Any use of the pool drops entries of every key that have gone stale,
    // so unused sockets are closed.
    manager->addEntry(entryFor("x:80").get());
    EXPECT_EQ(manager->entryCount(), 1u);
    EXPECT_EQ(stale->retainCount(), 1);

    for (size_t i = 0; i < ZHTTPConnectionManager::kMaxEntries + 5; ++i)
        manager->addEntry(entryFor(("host" + std::to_string(i) + ":80").c_str()).get());
    EXPECT_EQ(manager->entryCount(), ZHTTPConnectionManager::kMaxEntries);
    EXPECT_TRUE(manager->takeConnectionForKey(Z("x:80").get()).isNull());  // the oldest went first
}

TEST(ZHTTPConnectionManager, SharedInstanceAndEntryFields) {
    ZRef<ZHTTPConnectionManager> shared = ZHTTPConnectionManager::sharedManager();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), ZHTTPConnectionManager::sharedManager().get());

    ZRef<ZFeedInputStream> input = ZFeedInputStream::create();
    ZRef<ZCollectOutputStream> output = ZCollectOutputStream::create();
    ZRef<ZHTTPConnectionEntry> entry = ZHTTPConnectionEntry::init(Z("k").get(), input.get(), output.get(), true);
    EXPECT_TRUE(entry->viaProxy());
    EXPECT_EQ(entry->inputStream().get(), static_cast<ZInputStream*>(input.get()));
    EXPECT_EQ(entry->outputStream().get(), static_cast<ZOutputStream*>(output.get()));
    EXPECT_EQ(entry->socketInfo(), nullptr);
    EXPECT_TRUE(ZHTTPConnectionEntry::init(nullptr, input.get(), output.get(), false).isNull());
}
