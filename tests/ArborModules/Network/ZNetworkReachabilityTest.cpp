#include "ArborModules/Network/ZNetworkReachability.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"

namespace {

// A reachability object the test drives by hand.
class Probe : public ZNetworkReachability {
    Z_DECLARE_CLASS();

public:
    static ZRef<Probe> create() { return ZRef<Probe>(new Probe); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Probe, ZNetworkReachability>(this, name); }

private:
    Probe() = default;
    ~Probe() override = default;
};

class Listener : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Listener> create() { return ZRef<Listener>(new Listener); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Listener, ZObject>(this, name); }
    void changed(bool hasInternet) {
        values.push_back(hasInternet);
        onMainThread.push_back(ZThread::isMainThread());
    }
    std::vector<bool> values;
    std::vector<bool> onMainThread;

private:
    Listener() = default;
    ~Listener() override = default;
};

// Values posted from another thread reach every observer on the main run
// loop, in order.
TEST(ZNetworkReachabilityTest, PostsEachValueToTheObserversOnTheMainLoop) {
    ZRef<Probe> probe = Probe::create();
    ZRef<Listener> first = Listener::create();
    ZRef<Listener> second = Listener::create();
    probe->reachabilityObservers.add(ZSelector::createWithMethod(first.get(), &Listener::changed));
    probe->reachabilityObservers.add(ZSelector::createWithMethod(second.get(), &Listener::changed));
    std::thread poster([&] {
        probe->postReachability(false);
        probe->postReachability(true);
    });
    poster.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second->values.size() < 2 && std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
    for (Listener* l : {first.get(), second.get()}) {
        EXPECT_EQ((std::vector<bool>{false, true}), l->values);
        EXPECT_EQ((std::vector<bool>{true, true}), l->onMainThread);
    }
}

}  // namespace

Z_DEFINE_CLASS_NAME(Probe);
Z_DEFINE_CLASS_NAME(Listener);
