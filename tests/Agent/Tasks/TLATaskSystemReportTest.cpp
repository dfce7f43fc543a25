#include "Agent/Tasks/TLATaskSystemReport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborModules/Reports/MReport.h"
#include "Support/ZDebugCapture.h"

namespace {

// Test areas: USB answers {"hubs": 2}, batteries answer nothing, and the
// network area waits (when told to) until the test releases it.
std::mutex s_lock;  // guards the flags below
std::condition_variable s_changed;
bool s_networkHolds = false;
bool s_networkEntered = false;
bool s_networkReleased = false;
std::atomic<int> s_usbCalls{0};

class TestUSBReport : public ZObject, public ZUSBReport {
public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TestUSBReport); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<TestUSBReport, ZObject, ZUSBReport, MReport>(this, name); }
    ZRef<ZObject> report() override {
        ++s_usbCalls;
        return ZRef<ZObject>(TLATestParams({{"hubs", TLATestNumber(2)}}).get());
    }
    static constexpr ZClassName kClassName = "TestUSBReport";
};

class TestBatteryReport : public ZObject, public ZBatteryReport {
public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TestBatteryReport); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TestBatteryReport, ZObject, ZBatteryReport, MReport>(this, name);
    }
    ZRef<ZObject> report() override { return nullptr; }
    static constexpr ZClassName kClassName = "TestBatteryReport";
};

class TestNetworkReport : public ZObject, public ZNetworkReport {
public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TestNetworkReport); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TestNetworkReport, ZObject, ZNetworkReport, MReport>(this, name);
    }
    ZRef<ZObject> report() override {
        std::unique_lock<std::mutex> lock(s_lock);
        s_networkEntered = true;
        s_changed.notify_all();
        if (s_networkHolds)
            (void)s_changed.wait_for(lock, std::chrono::seconds(30), [] { return s_networkReleased; });  // the test's deadline shows a miss
        return ZRef<ZObject>(TLATestText("net").get());
    }
    static constexpr ZClassName kClassName = "TestNetworkReport";
};

class TLATaskSystemReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
        m_registry = ZClassFactory::create();
        m_registry->registerImplementation(TestUSBReport::kClassName, ZUSBReport::kClassName, &TestUSBReport::create, 1);
        m_registry->registerImplementation(TestBatteryReport::kClassName, ZBatteryReport::kClassName,
                                           &TestBatteryReport::create, 1);
        std::lock_guard<std::mutex> guard(s_lock);
        s_networkHolds = s_networkEntered = s_networkReleased = false;
        s_usbCalls = 0;
    }
    void TearDown() override {
        ZDebugSetLevel(m_level);
    }
    ZRef<TLATask> task() {
        ZRef<TLATask> task = TLATask::taskForTag(ZTestString("systemReport").get());
        if (task)
            ZConformsTo<TLATaskSystemReport>(task)->useRegistry(m_registry);
        return task;
    }

    ZDebugCapture m_capture;
    int32_t m_level = 0;
    ZRef<ZClassFactory> m_registry;
};

}  // namespace

// One finished result: the version and the areas that answered, nothing for
// an area that answers none or has no implementation.
TEST_F(TLATaskSystemReportTest, ReportsTheAreasThatAnswer) {
    ZRef<TLATask> task = this->task();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->wantsSessionAgent(nullptr));
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport last = recorder->run(task.get(), nullptr);
    ASSERT_EQ(recorder->reports().size(), 1u);
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.thread, "TLATaskSystemReport");
    EXPECT_EQ(last.number("status"), 0);
    ZRef<ZDictionary> report = last.result->dictionaryForKey(ZTestString("report").get());
    ASSERT_TRUE(report);
    EXPECT_EQ(ZTestTexts(report->allKeys().get()).size(), 2u);
    EXPECT_EQ(report->longLongForKey(ZTestString("__version__").get()), 2);
    ZRef<ZDictionary> usb = report->dictionaryForKey(ZTestString("usb").get());
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->longLongForKey(ZTestString("hubs").get()), 2);
    EXPECT_EQ(s_usbCalls.load(), 1);
}

// Cancelled while an area is asked: no later area is asked and nothing is
// reported, not even what was gathered.
TEST_F(TLATaskSystemReportTest, CancelledReportsNothing) {
    m_registry->registerImplementation(TestNetworkReport::kClassName, ZNetworkReport::kClassName,
                                       &TestNetworkReport::create, 1);
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_networkHolds = true;
    }
    ZRef<TLATask> task = this->task();
    ASSERT_TRUE(task);
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    recorder->start(task.get(), nullptr);
    {
        std::unique_lock<std::mutex> lock(s_lock);
        ASSERT_TRUE(s_changed.wait_for(lock, std::chrono::seconds(30), [] { return s_networkEntered; }));
    }
    task->cancel();
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_networkReleased = true;
        s_changed.notify_all();
    }
    EXPECT_TRUE(m_capture.waitFor("task cancelled"));
    EXPECT_TRUE(recorder->reports().empty());
    EXPECT_EQ(s_usbCalls.load(), 0);
}
