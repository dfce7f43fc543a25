#include "ArborFoundation/Operations/ZOperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ArborFoundation/Operations/ZOperation.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "Support/ZSelfExec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the condition holds, up to the seconds; with pumpsMainRunLoop
// the calling (main) thread runs the main run loop meanwhile, where the idle
// timer lives.
bool waitUntil(const std::function<bool()>& condition, double seconds = 20, bool pumpsMainRunLoop = false) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        if (pumpsMainRunLoop) {
            EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A door operations wait at until the test opens it. Shared with the
// operations, which may still be leaving it when the test ends.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isOpen = true;
        m_changed.notify_all();
    }
    // Waits until open (true) or until the bound has passed (false).
    bool waitOpen(double seconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return m_isOpen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_isOpen = false;
};

// How many test operations run at this moment, and the most seen at once.
std::atomic<int> s_running{0};
std::atomic<int> s_mostRunning{0};

class ZTestOperation : public ZOperation {
    Z_DECLARE_CLASS();

public:
    enum class Ending { kImmediately, kAtGate, kWhenCancelled, kCancelsItsThread };

    static ZRef<ZTestOperation> make(Ending ending, std::shared_ptr<Gate> gate = nullptr) {
        return ZRef<ZTestOperation>(new ZTestOperation(ending, gate));
    }

    void main() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_thread = ZThread::currentThread();
            m_threadName = ZThread::currentThreadName();
        }
        int now = ++s_running;
        int most = s_mostRunning.load();
        while (now > most && !s_mostRunning.compare_exchange_weak(most, now)) {
        }
        hasStarted = true;
        switch (m_ending) {
        case Ending::kImmediately:
            break;
        case Ending::kAtGate:
            m_gate->waitOpen(30);
            break;
        case Ending::kWhenCancelled:
            waitUntil([this] { return isCancelled(); }, 30);
            break;
        case Ending::kCancelsItsThread:
            ZThread::currentThread()->cancel();
            break;
        }
        sawCancelled = isCancelled();
        --s_running;
        hasFinished = true;
    }

    ZRef<ZThread> thread() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_thread;
    }
    std::string threadName() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threadName;
    }

    std::atomic<bool> hasStarted{false};
    std::atomic<bool> hasFinished{false};
    std::atomic<bool> sawCancelled{false};

protected:
    ZTestOperation(Ending ending, std::shared_ptr<Gate> gate) : m_ending(ending), m_gate(std::move(gate)) {}
    ~ZTestOperation() override = default;

private:
    const Ending m_ending;
    const std::shared_ptr<Gate> m_gate;
    std::mutex m_lock;  // guards m_thread, m_threadName
    ZRef<ZThread> m_thread;
    std::string m_threadName;
};
Z_DEFINE_CLASS_NAME(ZTestOperation);

// The target of completions: counts calls, notes the thread and whether it
// has been destroyed.
std::atomic<int> s_probesDestroyed{0};

class ZCompletionProbe : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZCompletionProbe*>(this);
        return ZObject::conformsTo(name);
    }
    void done() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_calls;
        m_threadName = ZThread::currentThreadName();
        m_operationHadFinished = m_operation && m_operation->hasFinished;
    }
    void destroy() override {
        ++s_probesDestroyed;
        ZObject::destroy();
    }
    ZRef<ZSelector> selector() { return ZSelector::createWithMethod(this, &ZCompletionProbe::done); }

    int calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    std::string threadName() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threadName;
    }
    bool operationHadFinished() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_operationHadFinished;
    }

    ZTestOperation* m_operation = nullptr;  // set by the test before adding

protected:
    ~ZCompletionProbe() override = default;

private:
    std::mutex m_lock;
    int m_calls = 0;
    std::string m_threadName;
    bool m_operationHadFinished = false;
};
Z_DEFINE_CLASS_NAME(ZCompletionProbe);

// Calls addOperationAndWait on a thread of its own (a ZThread, so that it can
// be cancelled) and keeps the answer.
class ZWaitingCaller : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZWaitingCaller> start(ZOperationQueue* queue, ZOperation* operation, bool registered = false) {
        ZRef<ZWaitingCaller> caller(new ZWaitingCaller(queue, operation));
        EXPECT_EQ(ZThread::detachNewThread(caller->m_thread,
                                           ZSelector::createWithMethod(caller.get(), &ZWaitingCaller::run),
                                           "ZWaitingCaller", registered),
                  kZOK);
        EXPECT_EQ(caller->m_thread->start(), kZOK);
        return caller;
    }
    void run() {
        result = m_queue->addOperationAndWait(m_operation.get()).code();
        hasReturned = true;
    }
    // Joins the thread (an unregistered thread is joined by its owner).
    void finish() { EXPECT_TRUE(m_thread->join().ok()); }

    ZRef<ZThread> m_thread;
    std::atomic<bool> hasReturned{false};
    std::atomic<int32_t> result{1};

protected:
    ZWaitingCaller(ZOperationQueue* queue, ZOperation* operation) : m_queue(queue), m_operation(operation) {}
    ~ZWaitingCaller() override = default;

private:
    ZRef<ZOperationQueue> m_queue;
    ZRef<ZOperation> m_operation;
};
Z_DEFINE_CLASS_NAME(ZWaitingCaller);

class ZOperationQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_running = 0;
        s_mostRunning = 0;
        m_queue = ZOperationQueue::queue();
        ASSERT_TRUE(m_queue);
    }
    void TearDown() override {
        m_gate->open();
        m_queue->cancel();
        // Operations still running would count in the next test.
        EXPECT_TRUE(waitUntil([] { return s_running == 0; }));
        // Let the main run loop run what the queue handed it (idle timers).
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok());
    }

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    ZRef<ZOperationQueue> m_queue;
};

TEST_F(ZOperationQueueTest, OperationRunsOnAWorkerThenItsCompletionWhichKeepsItsTargetUntilThen) {
    ZRef<ZTestOperation> operation = ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate);
    ZRef<ZCompletionProbe> probe(new ZCompletionProbe);
    probe->m_operation = operation.get();
    int destroyedBefore = s_probesDestroyed;
    m_queue->addOperation(operation.get(), probe->selector());
    ZCompletionProbe* weakProbe = probe.get();
    probe = nullptr;  // the queue keeps the completion's target alive

    ASSERT_TRUE(waitUntil([&] { return operation->hasStarted.load(); }));
    EXPECT_EQ(operation->threadName(), "ZOperationQueueThread");
    EXPECT_EQ(m_queue->busyWorkerCount(), 1u);
    EXPECT_EQ(s_probesDestroyed, destroyedBefore);
    EXPECT_EQ(weakProbe->calls(), 0);

    m_gate->open();
    ASSERT_TRUE(waitUntil([&] { return s_probesDestroyed > destroyedBefore; }));
    EXPECT_FALSE(operation->sawCancelled);
    ASSERT_TRUE(waitUntil([&] { return m_queue->idleWorkerCount() == 1; }));
    EXPECT_EQ(m_queue->busyWorkerCount(), 0u);
}

TEST_F(ZOperationQueueTest, CompletionRunsAfterMainOnTheWorker) {
    ZRef<ZTestOperation> operation = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    ZRef<ZCompletionProbe> probe(new ZCompletionProbe);
    probe->m_operation = operation.get();
    m_queue->addOperation(operation.get(), probe->selector());
    ASSERT_TRUE(waitUntil([&] { return probe->calls() == 1; }));
    EXPECT_TRUE(probe->operationHadFinished());
    EXPECT_EQ(probe->threadName(), "ZOperationQueueThread");
}

TEST_F(ZOperationQueueTest, ElevenOperationsRunTenAtATime) {
    std::vector<ZRef<ZTestOperation>> operations;
    for (int i = 0; i < 11; ++i) {
        operations.push_back(ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate));
        m_queue->addOperation(operations.back().get(), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return s_running == 10; }));
    EXPECT_EQ(m_queue->busyWorkerCount(), 10u);
    EXPECT_EQ(m_queue->pendingOperationCount(), 1u);
    // The eleventh is the last added, and it has not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(operations[10]->hasStarted);
    EXPECT_EQ(s_mostRunning, 10);

    m_gate->open();
    ASSERT_TRUE(waitUntil([&] {
        for (const ZRef<ZTestOperation>& operation : operations) {
            if (!operation->hasFinished)
                return false;
        }
        return true;
    }));
    EXPECT_LE(s_mostRunning, 10);
    ASSERT_TRUE(waitUntil([&] { return m_queue->busyWorkerCount() == 0; }));
    EXPECT_EQ(m_queue->idleWorkerCount(), 10u);
    EXPECT_EQ(m_queue->pendingOperationCount(), 0u);
}

TEST_F(ZOperationQueueTest, TheEleventhStartsWhenOneOfTheTenHasFinished) {
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<ZRef<ZTestOperation>> operations;
    for (int i = 0; i < 11; ++i) {
        gates.push_back(std::make_shared<Gate>());
        operations.push_back(ZTestOperation::make(ZTestOperation::Ending::kAtGate, gates.back()));
        m_queue->addOperation(operations.back().get(), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return s_running == 10; }));
    gates[3]->open();
    ASSERT_TRUE(waitUntil([&] { return operations[10]->hasStarted.load(); }));
    EXPECT_TRUE(operations[3]->hasFinished);
    // The worker of the finished one took it over: still ten workers.
    EXPECT_EQ(m_queue->busyWorkerCount(), 10u);
    EXPECT_EQ(m_queue->idleWorkerCount(), 0u);
    for (auto& gate : gates)
        gate->open();
}

TEST_F(ZOperationQueueTest, AddOperationAndWaitReturnsOnceMainHasRun) {
    ZRef<ZTestOperation> operation = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    EXPECT_EQ(m_queue->addOperationAndWait(operation.get()), kZOK);
    EXPECT_TRUE(operation->hasFinished);
    EXPECT_EQ(operation->threadName(), "ZOperationQueueThread");

    // Many in a row, each waited for: no wake-up is lost however quickly the
    // worker signals.
    for (int i = 0; i < 200; ++i) {
        ZRef<ZTestOperation> quick = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
        ASSERT_EQ(m_queue->addOperationAndWait(quick.get()), kZOK) << i;
        ASSERT_TRUE(quick->hasFinished) << i;
    }
}

TEST_F(ZOperationQueueTest, NullOperationsAreRefusedOrIgnored) {
    EXPECT_EQ(m_queue->addOperationAndWait(nullptr), kZErrInvalidArguments);
    m_queue->addOperation(nullptr, nullptr);
    m_queue->cancelOperation(nullptr);
    EXPECT_EQ(m_queue->pendingOperationCount(), 0u);
    EXPECT_EQ(m_queue->busyWorkerCount(), 0u);
}

// Cancelling a running operation wakes its waiter at once with -3 while main
// still runs, and keeps its completion from being called; through the queue
// it runs on, or through ZOperation::cancel on the shared queue.
TEST_F(ZOperationQueueTest, CancellingARunningOperationWakesItsWaiterAtOnce) {
    struct Case {
        const char* what;
        bool usesSharedQueue;
    };
    for (const Case& c : {Case{"cancelOperation", false}, Case{"ZOperation::cancel on the shared queue", true}}) {
        SCOPED_TRACE(c.what);
        ZRef<ZOperationQueue> queue = c.usesSharedQueue ? ZOperationQueue::sharedQueue() : m_queue;
        ASSERT_TRUE(queue);
        auto gate = std::make_shared<Gate>();
        ZRef<ZTestOperation> waited = ZTestOperation::make(ZTestOperation::Ending::kAtGate, gate);
        ZRef<ZTestOperation> completed = ZTestOperation::make(ZTestOperation::Ending::kAtGate, gate);
        ZRef<ZCompletionProbe> probe(new ZCompletionProbe);
        queue->addOperation(completed.get(), probe->selector());
        ZRef<ZWaitingCaller> caller = ZWaitingCaller::start(queue.get(), waited.get());
        ASSERT_TRUE(waitUntil([&] { return waited->hasStarted && completed->hasStarted; }));

        for (ZTestOperation* operation : {waited.get(), completed.get()}) {
            if (c.usesSharedQueue)
                operation->cancel();
            else
                queue->cancelOperation(operation);
        }
        ASSERT_TRUE(waitUntil([&] { return caller->hasReturned.load(); }));
        EXPECT_EQ(caller->result, kZErrCancelled);
        EXPECT_FALSE(waited->hasFinished);  // main is still at the gate

        gate->open();
        ASSERT_TRUE(waitUntil([&] { return completed->hasFinished && waited->hasFinished; }));
        EXPECT_TRUE(completed->sawCancelled);
        // The workers go back to work: another operation runs.
        ZRef<ZTestOperation> next = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
        EXPECT_EQ(queue->addOperationAndWait(next.get()), kZOK);
        EXPECT_EQ(probe->calls(), 0);
        caller->finish();
    }
}

TEST_F(ZOperationQueueTest, CancelledPendingOperationRunsLaterAndSeesTheFlag) {
    std::vector<ZRef<ZTestOperation>> blockers;
    for (int i = 0; i < 10; ++i) {
        blockers.push_back(ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate));
        m_queue->addOperation(blockers.back().get(), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return s_running == 10; }));
    ZRef<ZTestOperation> pending = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    ZRef<ZWaitingCaller> caller = ZWaitingCaller::start(m_queue.get(), pending.get());
    ASSERT_TRUE(waitUntil([&] { return m_queue->pendingOperationCount() == 1; }));

    m_queue->cancelOperation(pending.get());
    EXPECT_TRUE(pending->isCancelled());
    EXPECT_EQ(m_queue->pendingOperationCount(), 1u);
    EXPECT_FALSE(caller->hasReturned);

    m_gate->open();
    ASSERT_TRUE(waitUntil([&] { return caller->hasReturned.load(); }));
    EXPECT_TRUE(pending->hasFinished);
    EXPECT_TRUE(pending->sawCancelled);
    EXPECT_EQ(caller->result, kZErrCancelled);
    caller->finish();
}

// Cancelling the queue stops every worker: the waiter of a running operation
// wakes with -3 instead of waiting for ever, and pending operations go to new
// workers at the next dispatch.
TEST_F(ZOperationQueueTest, CancellingTheQueueWakesWaitersAndKeepsPendingOperations) {
    std::vector<ZRef<ZTestOperation>> running;
    for (int i = 0; i < 9; ++i) {
        running.push_back(ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate));
        m_queue->addOperation(running.back().get(), nullptr);
    }
    running.push_back(ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate));
    ZRef<ZWaitingCaller> caller = ZWaitingCaller::start(m_queue.get(), running.back().get());
    ASSERT_TRUE(waitUntil([&] { return s_running == 10; }));
    ZRef<ZTestOperation> pending = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    m_queue->addOperation(pending.get(), nullptr);

    m_queue->cancel();
    ASSERT_TRUE(waitUntil([&] { return caller->hasReturned.load(); }));
    EXPECT_EQ(caller->result, kZErrCancelled);
    EXPECT_EQ(m_queue->busyWorkerCount(), 0u);
    EXPECT_EQ(m_queue->idleWorkerCount(), 0u);
    EXPECT_EQ(m_queue->pendingOperationCount(), 1u);
    EXPECT_FALSE(pending->hasStarted);
    for (const ZRef<ZTestOperation>& operation : running)
        EXPECT_TRUE(operation->isCancelled());

    // The next dispatch hands the pending operation to a new worker while the
    // stopped ones still sit at the gate.
    ZRef<ZTestOperation> next = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    EXPECT_EQ(m_queue->addOperationAndWait(next.get()), kZOK);
    ASSERT_TRUE(waitUntil([&] { return pending->hasFinished.load(); }));
    EXPECT_FALSE(running[0]->hasFinished);
    caller->finish();
}

// A worker whose thread is cancelled (as the registry does at exit) cancels
// its operation, wakes its waiter, ends its thread and leaves the queue,
// which starts a new worker for the next operation.
TEST_F(ZOperationQueueTest, WorkerEndsWhenItsThreadIsCancelled) {
    ZRef<ZTestOperation> operation = ZTestOperation::make(ZTestOperation::Ending::kCancelsItsThread);
    EXPECT_EQ(m_queue->addOperationAndWait(operation.get()), kZErrCancelled);
    ZRef<ZThread> thread = operation->thread();
    ASSERT_TRUE(thread);
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    EXPECT_EQ(m_queue->busyWorkerCount() + m_queue->idleWorkerCount(), 0u);

    // The same with the worker idle: the registry cancels every thread.
    ZRef<ZTestOperation> first = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    EXPECT_EQ(m_queue->addOperationAndWait(first.get()), kZOK);
    ASSERT_TRUE(waitUntil([&] { return m_queue->idleWorkerCount() == 1; }));
    ZRef<ZThread> idleThread = first->thread();
    ASSERT_TRUE(idleThread);
    idleThread->cancel();
    ASSERT_TRUE(waitUntil([&] { return idleThread->isFinished(); }));
    EXPECT_EQ(m_queue->idleWorkerCount(), 0u);

    ZRef<ZTestOperation> next = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    EXPECT_EQ(m_queue->addOperationAndWait(next.get()), kZOK);
    EXPECT_NE(next->thread().get(), idleThread.get());
}

// A thread waiting for an operation stops waiting when it is cancelled, so
// that it can be joined; the operation is cancelled with it.
TEST_F(ZOperationQueueTest, CancelledWaitingThreadStopsWaiting) {
    ZRef<ZTestOperation> operation = ZTestOperation::make(ZTestOperation::Ending::kWhenCancelled);
    ZRef<ZWaitingCaller> caller = ZWaitingCaller::start(m_queue.get(), operation.get());
    ASSERT_TRUE(waitUntil([&] { return operation->hasStarted.load(); }));
    caller->m_thread->cancel();
    ASSERT_TRUE(waitUntil([&] { return caller->hasReturned.load(); }));
    EXPECT_EQ(caller->result, kZErrCancelled);
    ASSERT_TRUE(waitUntil([&] { return operation->hasFinished.load(); }));
    EXPECT_TRUE(operation->sawCancelled);
    caller->finish();
}

TEST_F(ZOperationQueueTest, IdleWorkersAreReusedThenRemovedAfterTheIdleInterval) {
    m_queue->setIdleInterval(0.3);
    ZRef<ZTestOperation> first = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    EXPECT_EQ(m_queue->addOperationAndWait(first.get()), kZOK);
    ASSERT_TRUE(waitUntil([&] { return m_queue->idleWorkerCount() == 1; }));
    ZRef<ZTestOperation> second = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
    EXPECT_EQ(m_queue->addOperationAndWait(second.get()), kZOK);
    EXPECT_EQ(second->thread().get(), first->thread().get());
    // The wait ends when the operation has, a moment before its worker is
    // idle again: until then a new operation would start a fourth worker.
    ASSERT_TRUE(waitUntil([&] { return m_queue->idleWorkerCount() == 1; }));

    // Three at once leave three idle workers; the idle timer, run by the main
    // run loop, removes them all and their threads end.
    std::vector<ZRef<ZTestOperation>> operations;
    for (int i = 0; i < 3; ++i) {
        operations.push_back(ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate));
        m_queue->addOperation(operations.back().get(), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return s_running == 3; }));
    m_gate->open();
    ASSERT_TRUE(waitUntil([&] { return m_queue->idleWorkerCount() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return m_queue->idleWorkerCount() == 0; }, 20, /*pumpsMainRunLoop=*/true));
    for (const ZRef<ZTestOperation>& operation : operations) {
        ZRef<ZThread> thread = operation->thread();
        ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }));
    }
}

TEST_F(ZOperationQueueTest, BusyWorkersOutliveTheIdleInterval) {
    m_queue->setIdleInterval(0.1);
    ZRef<ZTestOperation> operation = ZTestOperation::make(ZTestOperation::Ending::kAtGate, m_gate);
    m_queue->addOperation(operation.get(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return operation->hasStarted.load(); }));
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.5).ok());
    EXPECT_EQ(m_queue->busyWorkerCount(), 1u);
    m_gate->open();
    ASSERT_TRUE(waitUntil([&] { return operation->hasFinished.load(); }));
    EXPECT_FALSE(operation->sawCancelled);
}

TEST(ZOperationQueueSharedTest, SharedQueueIsTheRegistrySingletonAndCancellable) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZOperationQueue::kClassName), 1);
    ZRef<ZOperationQueue> queue = ZOperationQueue::sharedQueue();
    ASSERT_TRUE(queue);
    EXPECT_EQ(ZOperationQueue::sharedQueue().get(), queue.get());
    EXPECT_NE(ZConformsTo<MCancellable>(queue), nullptr);
    EXPECT_EQ(ZClassFactory::shared()->sharedInstance(true, ZOperationQueue::kClassName).get(),
              static_cast<ZObject*>(queue.get()));
}

// The program's end, in a fresh child process: the registry cancels and joins
// the threads (a worker with a running operation, an idle worker, a thread
// waiting for an operation) and then cancels the shared queue, without
// hanging. The completion of the cancelled operation is not called.
TEST(ZOperationQueueShutdownTest, ShutdownEndsWorkersAndWaiters) {
    if (ZTestRole() == "queue-shutdown") {
        alarm(60);
        // Each failed check names itself on stderr, the child's only report.
        bool ok = true;
        auto check = [&ok](bool holds, const char* what) {
            if (!holds) {
                std::fprintf(stderr, "failed: %s\n", what);
                ok = false;
            }
        };
        ZRef<ZOperationQueue> queue = ZOperationQueue::sharedQueue();
        ZRef<ZTestOperation> idleMaker = ZTestOperation::make(ZTestOperation::Ending::kImmediately);
        check(queue->addOperationAndWait(idleMaker.get()) == kZOK, "first operation");
        // The waiter wakes before its worker is back among the idle ones.
        check(waitUntil([&] { return queue->idleWorkerCount() == 1; }), "first worker idle");
        ZRef<ZTestOperation> running = ZTestOperation::make(ZTestOperation::Ending::kWhenCancelled);
        ZRef<ZCompletionProbe> probe(new ZCompletionProbe);
        queue->addOperation(running.get(), probe->selector());
        ZRef<ZTestOperation> waited = ZTestOperation::make(ZTestOperation::Ending::kWhenCancelled);
        ZRef<ZWaitingCaller> caller = ZWaitingCaller::start(queue.get(), waited.get(), /*registered=*/true);
        check(waitUntil([&] { return running->hasStarted && waited->hasStarted; }), "both started");
        check(queue->idleWorkerCount() + queue->busyWorkerCount() == 2, "two workers");
        queue = nullptr;
        ZClassFactory::shutdown();
        check(caller->hasReturned, "waiting caller returned");
        check(caller->result == kZErrCancelled, "waiting caller saw the cancel");
        check(running->hasFinished && running->sawCancelled, "running operation cancelled");
        check(probe->calls() == 0, "no completion");
        check(waited->hasFinished, "waited operation finished");
        // Everything that holds a thread object goes, so each thread is
        // joined or detached before the process ends.
        caller->finish();
        caller = nullptr;
        idleMaker = running = waited = nullptr;
        probe = nullptr;
        std::fflush(nullptr);
        _exit(ok ? 0 : 3);
    }
    ZSelfChild child;
    ASSERT_TRUE(ZStartSelf("ZOperationQueueShutdownTest.ShutdownEndsWorkersAndWaiters", "queue-shutdown", {},
                           /*pipes=*/false, child));
    EXPECT_EQ(ZWaitForChild(child.pid, 90), 0);
}

}  // namespace
