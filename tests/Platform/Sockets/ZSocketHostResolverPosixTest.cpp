#include "Platform/Sockets/ZSocketHostResolverPosix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using namespace std::chrono_literals;

// An observer target that records deliveries.
class ZNameProbe : public ZObject {
public:
    void delivered(ZSocketHostResolver* resolver, ZSocketAddress* address, ZString* name) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log += std::string(resolver ? "resolver " : "none ") +
                 (address ? address->stringValue()->UTF8String() : "(null)") + " " +
                 (name ? name->UTF8String() : "(null)") + " on " + ZThread::currentThreadName();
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

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_log;
};

ZRef<ZSocketAddress> address(const char* literal) {
    return ZSocketAddress::addressWithString(ZString::stringWithUTF8String(literal).get());
}

TEST(ZSocketHostResolverPosixTest, LooksUpTheNameOnItsOwnThread) {
    ZRef<ZSocketHostResolver> resolver = ZSocketHostResolver::hostResolverWithAddress(address("127.0.0.1").get());
    ASSERT_TRUE(resolver);
    EXPECT_STREQ(resolver->className(), "ZSocketHostResolverPosix");
    EXPECT_NE(ZConformsTo<MCancellable>(resolver), nullptr);
    EXPECT_FALSE(ZSocketHostResolver::hostResolverWithAddress(nullptr));

    ZRef<ZNameProbe> probe(new ZNameProbe());
    resolver->addObserver(ZSelector::createWithMethod(probe.get(), &ZNameProbe::delivered));
    ASSERT_EQ(resolver->start(), kZOK);
    ASSERT_TRUE(probe->waitForDelivery());
    EXPECT_EQ(probe->log(), "resolver 127.0.0.1 localhost on ZSocketAddressResolver");
    // The thread gives back its hold on the observer's target when it ends.
    for (int i = 0; i < 3000 && probe->retainCount() != 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_STREQ(resolver->result()->UTF8String(), "localhost");
}

TEST(ZSocketHostResolverPosixTest, CancelledResolverTellsNobody) {
    ZRef<ZSocketHostResolver> resolver = ZSocketHostResolver::hostResolverWithAddress(address("127.0.0.1").get());
    ASSERT_TRUE(resolver);
    ZRef<ZNameProbe> probe(new ZNameProbe());
    resolver->addObserver(ZSelector::createWithMethod(probe.get(), &ZNameProbe::delivered));
    resolver->cancel();
    EXPECT_TRUE(resolver->isCancelled());
    ASSERT_EQ(resolver->start(), kZOK);
    for (int i = 0; i < 3000 && probe->retainCount() != 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_EQ(probe->log(), "");
}

TEST(ZSocketHostResolverPosixTest, NumericAnswersAndBadAddressesGiveNone) {
    ZRef<ZSocketHostResolver> resolver = ZSocketHostResolver::hostResolverWithAddress(address("127.0.0.1").get());
    ASSERT_TRUE(resolver);
    EXPECT_FALSE(resolver->hostNameForAddress(nullptr));
    sockaddr other{};
    other.sa_family = AF_UNIX;
    ZRef<ZSocketAddress> none = address("127.0.0.1");
    EXPECT_TRUE(none->setFromSockaddr(&other, sizeof other, nullptr).failed());
    EXPECT_FALSE(resolver->hostNameForAddress(none.get()));
}

}  // namespace
