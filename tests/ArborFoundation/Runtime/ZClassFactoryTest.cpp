#include "ArborFoundation/Runtime/ZClassFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Values/ZNull.h"
#include "Support/ZDebugCapture.h"

namespace {

// Classes whose only job is to be registered; each records its destruction.
std::string s_events;

#define DECLARE_PROBE(Name)                                    \
    class Name : public ZObject {                              \
        Z_DECLARE_CLASS();                                     \
                                                               \
    public:                                                    \
        static ZRef<ZObject> create() { return ZRef<ZObject>(new Name); } \
        void* conformsTo(ZClassName name) override {           \
            if (name == kClassName)                            \
                return static_cast<Name*>(this);               \
            return ZObject::conformsTo(name);                  \
        }                                                      \
                                                               \
    protected:                                                 \
        ~Name() override { s_events += #Name " destroyed;"; } \
    };                                                         \
    Z_DEFINE_CLASS_NAME(Name)

DECLARE_PROBE(ProbeA);
DECLARE_PROBE(ProbeB);
DECLARE_PROBE(ProbeC);
DECLARE_PROBE(ProbeD);
DECLARE_PROBE(ProbeInterface);

class ProbeCancellable : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new ProbeCancellable); }
    void cancel() override { s_events += "cancelled;"; }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ProbeCancellable*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MCancellable::kClassName)
            return static_cast<MCancellable*>(this);
        return nullptr;
    }
};
Z_DEFINE_CLASS_NAME(ProbeCancellable);

const char kVideoIn[] = "ZVideoIn";
const char kVideoInBBDF[] = "ZVideoInBBDF";
const char kVideoInDD[] = "ZVideoInDD";

std::vector<std::string> chainOf(ZClassFactory& registry, ZClassName interface) {
    std::vector<std::string> names;
    for (int64_t n = 0; n < registry.implementationCount(true, interface); ++n) {
        ZRef<ZObject> object = registry.createInstance(true, interface, n);
        names.push_back(object ? object->className() : "null");
    }
    return names;
}

TEST(ZClassFactoryTest, ChainsFollowPriorityAndTheEqualPriorityRule) {
    struct Registration {
        ZClassName name;
        ZClassCreator creator;
        int32_t priority;
    };
    struct Case {
        const char* what;
        std::vector<Registration> registrations;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"equal priorities: first, then the later ones in reverse",
         {{ProbeA::kClassName, &ProbeA::create, 1},
          {ProbeB::kClassName, &ProbeB::create, 1},
          {ProbeC::kClassName, &ProbeC::create, 1}},
         {"ProbeA", "ProbeC", "ProbeB"}},
        {"a lower priority registered later becomes the head",
         {{ProbeA::kClassName, &ProbeA::create, 1}, {ProbeB::kClassName, &ProbeB::create, 0}},
         {"ProbeB", "ProbeA"}},
        {"a priority between two goes between them",
         {{ProbeA::kClassName, &ProbeA::create, 0},
          {ProbeB::kClassName, &ProbeB::create, 5},
          {ProbeC::kClassName, &ProbeC::create, 3}},
         {"ProbeA", "ProbeC", "ProbeB"}},
        {"a higher priority goes to the end",
         {{ProbeA::kClassName, &ProbeA::create, 1},
          {ProbeB::kClassName, &ProbeB::create, 1},
          {ProbeC::kClassName, &ProbeC::create, 7}},
         {"ProbeA", "ProbeB", "ProbeC"}},
    };
    for (const Case& c : cases) {
        ZRef<ZClassFactory> registry = ZClassFactory::create();
        for (const Registration& r : c.registrations)
            registry->registerImplementation(r.name, ProbeInterface::kClassName, r.creator, r.priority);
        EXPECT_EQ(chainOf(*registry, ProbeInterface::kClassName), c.expected) << c.what;
        // Every implementation can also be created by its own name.
        for (const Registration& r : c.registrations)
            EXPECT_EQ(registry->implementationCount(true, r.name), 1) << c.what;
        registry->terminate();
    }
    s_events.clear();
}

TEST(ZClassFactoryTest, VideoSourcesAsRegisteredByTheAgent) {
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    registry->registerImplementation(kVideoInBBDF, kVideoIn, &ProbeA::create, 1);
    registry->registerImplementation(kVideoInDD, kVideoIn, &ProbeB::create, 0);
    EXPECT_EQ(chainOf(*registry, kVideoIn), (std::vector<std::string>{"ProbeB", "ProbeA"}));
    s_events.clear();
}

TEST(ZClassFactoryTest, LookupsByNameAndTheirMisses) {
    ZDebugCapture capture;
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    registry->registerClass(ProbeA::kClassName, &ProbeA::create);
    registry->registerClass(ProbeA::kClassName, &ProbeB::create);  // ignored
    EXPECT_EQ(capture.count("Module ProbeA ALREADY REGISTERED!"), 1u);

    ZRef<ZObject> a = registry->createInstance(true, ProbeA::kClassName);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->className(), "ProbeA");
    EXPECT_EQ(a->retainCount(), 1);

    // The same text at another address is only found by text.
    std::string copy = "ProbeA";
    EXPECT_FALSE(registry->createInstance(true, copy.c_str()));
    EXPECT_TRUE(registry->createInstance(false, copy.c_str()));
    EXPECT_EQ(registry->implementationCount(true, copy.c_str()), 0);

    // n equal to the count, and unknown names, give null.
    EXPECT_FALSE(registry->createInstance(true, ProbeA::kClassName, 1));
    EXPECT_FALSE(registry->createInstance(true, ProbeB::kClassName));

    // An implementation registered under its own name as interface is in its
    // chain twice.
    registry->registerImplementation(ProbeC::kClassName, ProbeC::kClassName, &ProbeC::create, 1);
    EXPECT_EQ(registry->implementationCount(true, ProbeC::kClassName), 2);
    a = nullptr;
    s_events.clear();
}

// A creator that cannot make its object answers null; the registry hands the
// miss on and keeps no singleton for it, so a later request asks again.
TEST(ZClassFactoryTest, ACreatorThatFailsGivesNull) {
    static int s_calls = 0;
    s_calls = 0;
    ZClassCreator failing = +[]() -> ZRef<ZObject> {
        ++s_calls;
        return nullptr;
    };
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    registry->registerClass(ProbeA::kClassName, failing);
    EXPECT_FALSE(registry->createInstance(true, ProbeA::kClassName));
    EXPECT_FALSE(registry->sharedInstance(true, ProbeA::kClassName));
    EXPECT_FALSE(registry->sharedInstance(true, ProbeA::kClassName));
    EXPECT_EQ(s_calls, 3);
    registry->terminate();
}

TEST(ZClassFactoryTest, SingletonsLiveUntilTermination) {
    ZDebugCapture capture;
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    registry->registerClass(ProbeA::kClassName, &ProbeA::create);
    registry->registerClass(ProbeCancellable::kClassName, &ProbeCancellable::create);
    ZRef<ZObject> first = registry->sharedInstance(true, ProbeA::kClassName);
    ZRef<ZObject> second = registry->sharedInstance(true, ProbeA::kClassName);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    second = nullptr;
    EXPECT_TRUE(registry->sharedInstance(true, ProbeCancellable::kClassName));

    s_events.clear();
    registry->terminate();
    // Cancellable singletons are cancelled; the one still held outside is
    // reported with its outside count and survives the list's release.
    EXPECT_EQ(s_events, "cancelled;");
    EXPECT_EQ(capture.count("singleton ProbeA is still retained with 1 count"), 1u);
    EXPECT_EQ(capture.count("singleton ProbeCancellable"), 0u);
    EXPECT_FALSE(registry->sharedInstance(true, ProbeA::kClassName));
    first = nullptr;
    EXPECT_EQ(s_events, "cancelled;ProbeA destroyed;");
    s_events.clear();
}

TEST(ZClassFactoryTest, TerminationWaitsOnlyForReleasesDueSoon) {
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    // The registry's deferred holds are the only ones left.
    registry->releaseAfterDelay(ProbeA::create().get(), 0.3);
    registry->releaseAfterDelay(ProbeB::create().get(), 600);
    EXPECT_EQ(registry->releaseExpired() > 0, true);
    EXPECT_EQ(s_events, "");

    auto start = std::chrono::steady_clock::now();
    registry->terminate();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The late one goes at once, the one due soon when it falls due.
    EXPECT_EQ(s_events, "ProbeB destroyed;ProbeA destroyed;");
    EXPECT_LT(elapsed, 5.0);
    s_events.clear();
}

TEST(ZClassFactoryTest, ReleaseExpiredKeepsWhatIsNotDue) {
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    EXPECT_EQ(registry->releaseExpired(), 0.0);
    registry->releaseAfterDelay(ProbeA::create().get(), -1);
    registry->releaseAfterDelay(ProbeB::create().get(), 600);
    double next = registry->releaseExpired();
    EXPECT_EQ(s_events, "ProbeA destroyed;");
    EXPECT_GT(next, 0.0);
    registry->terminate();
    EXPECT_EQ(s_events, "ProbeA destroyed;ProbeB destroyed;");
    s_events.clear();
}

// A thread stand-in: cancel and join are recorded; join unregisters it, as a
// finished thread does.
class ProbeThread : public ZThread {
public:
    ProbeThread(ZClassFactory* registry, const char* name) : m_registry(registry), m_name(name) {}
    const char* name() override { return m_name; }
    void cancel() override { s_events += std::string("cancel ") + m_name + ";"; }
    ZResult join() override {
        s_events += std::string("join ") + m_name + ";";
        if (m_unregisters)
            m_registry->unregisterThread(this);
        return kZOK;
    }
    bool m_unregisters = true;

private:
    ZClassFactory* m_registry;
    const char* m_name;
};

TEST(ZClassFactoryTest, TerminationCancelsThenJoinsRegisteredThreads) {
    ZDebugCapture capture;
    ZRef<ZClassFactory> registry = ZClassFactory::create();
    ZRef<ProbeThread> one(new ProbeThread(registry.get(), "one"));
    ZRef<ProbeThread> two(new ProbeThread(registry.get(), "two"));
    two->m_unregisters = false;  // must not hold the teardown forever
    registry->registerThread(one.get());
    registry->registerThread(two.get());
    s_events.clear();
    registry->terminate();
    EXPECT_EQ(s_events, "cancel one;cancel two;join one;join two;");
    EXPECT_EQ(capture.count("Waiting for thread one"), 1u);

    registry->registerThread(one.get());
    EXPECT_EQ(capture.count("register thread while terminating!"), 1u);
    registry->unregisterThread(one.get());
    s_events.clear();
}

}  // namespace

namespace {

// The library's own registrations, made by static objects before main, are
// in this linked program's registry.
TEST(ZClassFactoryProcessTest, LibraryRegistrationsSurviveLinking) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    EXPECT_EQ(registry->implementationCount(true, ZNull::kClassName), 1);
    ZRef<ZNull> null = ZNull::null();
    ASSERT_TRUE(null);
    EXPECT_EQ(null.get(), ZNull::null().get());
}

TEST(ZClassFactoryProcessDeathTest, ShutdownEndsTheSingletons) {
    EXPECT_EXIT(
        {
            ZRef<ZNull> before = ZNull::null();
            ZClassFactory::shutdown();
            // A later look-up meets a new, empty registry.
            bool gone = !ZNull::null() && !ZClassFactory::shared()->sharedInstance(true, ZNull::kClassName);
            before = nullptr;
            std::_Exit(gone ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
