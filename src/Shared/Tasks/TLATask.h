// TLATask: a remote-management task. A request names its task by an action
// tag; the task classes register with the class registry as implementations
// of "TLATask" (priority 1), and taskForTag makes a new object of the first
// whose tag matches. The caller appends its observer, sets the token and
// starts the task; the task reports each result through its observers as
// observer(task, result dictionary, finished). Every result carries "status"
// (0 success, negative failure) and the task's own keys; the last one is
// reported with finished true, unless the task was cancelled (then nothing
// more is reported).
//
// A task that does lengthy work runs it on a worker thread named after its
// class (startWorker); the thread keeps the task alive while it runs.
//
// Threads: start and cancel come from the thread that drives the tasks; the
// observers are called on whatever thread reports. m_lock guards the token,
// the counter, the discard flag and the worker members.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZDictionary;
class ZMutableDictionary;
class ZSelector;
class ZString;
class ZThread;

class TLATask : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The time-out both programs start their tasks with (seconds).
    static constexpr double kStartTimeout = 60.0;

    // A new task of the first implementation of "TLATask" in registry order
    // whose tag equals the text, or null.
    static ZRef<TLATask> taskForTag(const ZString* tag);
    // A new result dictionary holding only "status".
    static ZRef<ZMutableDictionary> resultWithStatus(int32_t status);

    void* conformsTo(ZClassName name) override;

    // The action tag the task answers to; from construction on.
    virtual ZRef<ZString> tag() = 0;
    // Starts the work (params may be null: no parameters).
    virtual void startWithParams(ZDictionary* params, double timeout) = 0;
    // Stops the work; a cancelled task reports nothing more.
    virtual void cancel() = 0;
    // Whether the service must hand this request to an agent in the user's
    // session. False here.
    virtual bool wantsSessionAgent(ZDictionary* params);

    void setToken(ZString* token, bool discardResult);
    ZRef<ZString> token();
    bool discardsResult();

    // Calls every observer in order with (task, result, finished).
    void notifyProgress(ZDictionary* result, bool finished);

    // Observers, each called as observer(task, result, finished).
    ZCallbackList progressObservers;

protected:
    TLATask() = default;
    ~TLATask() override;

    // The counter's value, then counts it on (0 first).
    uint64_t nextSequence();
    // Keeps the parameters and the time-out, clears the cancelled flag and
    // starts a registered worker thread with the name (a literal) running
    // the body. A thread that cannot start is logged and answered.
    ZResult startWorker(ZDictionary* params, double timeout, const char* threadName, ZRef<ZSelector> body);
    // Sets the cancelled flag and cancels the worker thread.
    void cancelWorker();
    bool isCancelled();
    // The parameters kept by startWorker (null before).
    ZRef<ZDictionary> params();

    std::recursive_mutex m_lock;  // guards every member below

private:
    ZRef<ZString> m_token;
    uint64_t m_sequence = 0;
    bool m_discardsResult = false;
    ZRef<ZDictionary> m_params;
    double m_timeout = 0;  // kept, not used by the tasks here
    bool m_isCancelled = false;
    ZRef<ZThread> m_worker;
};
