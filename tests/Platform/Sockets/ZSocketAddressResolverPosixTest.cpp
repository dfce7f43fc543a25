#include "Platform/Sockets/ZSocketAddressResolverPosix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/RunLoop/MHostLookup.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using namespace std::chrono_literals;

// Texts of every address in the array, space-separated.
std::string texts(ZArray* addresses) {
    std::string out;
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
        auto* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
        ZRef<ZString> text = address ? address->stringValue() : nullptr;
        out += (text ? text->UTF8String() : "?");
        out += " ";
    }
    return out;
}

bool hasLoopback(ZArray* addresses) {
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
        auto* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
        if (address && address->isLoopback())
            return true;
    }
    return false;
}

// An observer target that records deliveries.
class ZObserverProbe : public ZObject {
    Z_DECLARE_CLASS();

public:
    void delivered(ZSocketAddressResolver* resolver, ZString* host, ZArray* addresses) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log += std::string(resolver ? "resolver " : "none ") + (host ? host->UTF8String() : "(null)") +
                 (hasLoopback(addresses) ? " loopback" : " no-loopback") + " on " + ZThread::currentThreadName() +
                 " ";
        m_changed.notify_all();
    }
    bool waitForDelivery() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 30s, [&] { return !m_log.empty(); });
    }
    std::string log() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }

protected:
    ~ZObserverProbe() override = default;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_log;
};
Z_DEFINE_CLASS_NAME(ZObserverProbe);

TEST(ZSocketAddressResolverPosixTest, RegistryMakesThePosixResolver) {
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    ASSERT_TRUE(resolver);
    EXPECT_STREQ(resolver->className(), "ZSocketAddressResolverPosix");
    EXPECT_NE(ZConformsTo<MCancellable>(resolver), nullptr);
}

// The run loop asks the registry for its host lookup by name alone: that
// name must make this resolver, seen through the lookup interface.
TEST(ZSocketAddressResolverPosixTest, TheRunLoopsLookupNameMakesThisResolver) {
    EXPECT_STREQ(kZHostLookupImplementationName, ZSocketAddressResolver::kClassName);
    ZRef<ZObject> made = ZClassFactory::shared()->createInstance(/*byIdentity=*/false, kZHostLookupImplementationName);
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->className(), "ZSocketAddressResolverPosix");
    EXPECT_NE(ZConformsTo<MHostLookup>(made.get()), nullptr);
}

TEST(ZSocketAddressResolverPosixTest, AddressesForHost) {
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    ASSERT_TRUE(resolver);
    EXPECT_TRUE(hasLoopback(resolver->addressesForHost(ZString::constant("localhost").get()).get()));
    EXPECT_EQ(texts(resolver->addressesForHost(ZString::constant("127.0.0.1").get()).get()), "127.0.0.1 ");
    // The brackets of a URL's IPv6 literal are dropped.
    EXPECT_EQ(texts(resolver->addressesForHost(ZString::constant("[::1]").get()).get()), "::0001 ");
    EXPECT_FALSE(resolver->addressesForHost(ZString::constant("").get()));
    EXPECT_FALSE(resolver->addressesForHost(nullptr));
}

TEST(ZSocketAddressResolverPosixTest, SynchronousResolutionTrimsTheHost) {
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    ZRef<ZArray> addresses = resolver->resolveHost(ZString::constant("  localhost\n").get());
    EXPECT_TRUE(hasLoopback(addresses.get()));
    EXPECT_STREQ(resolver->host()->UTF8String(), "localhost");
    EXPECT_EQ(resolver->result().get(), addresses.get());
}

TEST(ZSocketAddressResolverPosixTest, ObserversRunOnTheResolverThread) {
    ZRef<ZObserverProbe> probe(new ZObserverProbe());
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    resolver->addObserver(ZSelector::createWithMethod(probe.get(), &ZObserverProbe::delivered));
    ASSERT_EQ(resolver->resolveHostAsync(ZString::constant("localhost").get()), kZOK);
    ASSERT_TRUE(probe->waitForDelivery());
    EXPECT_EQ(probe->log(), "resolver localhost loopback on ZSocketAddressResolver ");
    // The thread gives back its hold on the observer's target when it ends.
    for (int i = 0; i < 3000 && probe->retainCount() != 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(probe->retainCount(), 1);
}

TEST(ZSocketAddressResolverPosixTest, CancelledResolverPerformsNoObserver) {
    ZRef<ZObserverProbe> probe(new ZObserverProbe());
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    resolver->addObserver(ZSelector::createWithMethod(probe.get(), &ZObserverProbe::delivered));
    resolver->cancel();
    EXPECT_TRUE(resolver->isCancelled());
    // A synchronous wait on a cancelled resolver returns without waiting.
    resolver->resolveHost(ZString::constant("localhost").get());
    ASSERT_EQ(resolver->resolveHostAsync(ZString::constant("localhost").get()), kZOK);
    for (int i = 0; i < 3000 && probe->retainCount() != 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(probe->retainCount(), 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe->log(), "");
}

}  // namespace
