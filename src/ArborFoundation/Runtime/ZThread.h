// ZThread: a named library thread that runs one selector (its body). Every
// thread the programs start, apart from the main thread, is one.
//
// A thread is created (threadWithName or detachNewThread), given its body,
// started once, runs the body, marks itself finished and ends. A thread made
// registered is known to the class registry from its start until its body has
// returned, so that the registry can cancel and join it when the program ends;
// it keeps its body's target alive meanwhile. An unregistered thread does not:
// its owner keeps the target alive and joins the thread before letting it go.
//
// Cancellation is a request: cancel sets the flag, stops the run loop the
// thread keeps in its dictionary under kZThreadRunLoopKey, and cancels the
// objects added with addCancellable. The body polls isCurrentThreadCancelled
// and returns.
//
// The main thread is any thread the library did not start: it has no ZThread.
//
// Every operation may be called from any thread. The thread lock guards the
// flags, the name, the dictionary and the cancellables; the implementation's
// own lock guards starting, joining and the body.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZMutableDictionary;
class ZSelector;

// The thread-dictionary key under which a thread keeps the run loop it runs;
// cancelling the thread stops that loop.
extern const char kZThreadRunLoopKey[];

class ZThread : public ZObject, public MCancellable {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // A new thread object of the registered implementation, with the name (a
    // literal, kept without copying) and no body, not started. kZOK, or
    // kZErrNotImplemented when no implementation is registered; out is
    // written on success only.
    static ZResult threadWithName(ZRef<ZThread>& out, const char* name, bool registered);
    // threadWithName followed by setSelector; the caller starts it.
    static ZResult detachNewThread(ZRef<ZThread>& out, ZRef<ZSelector> selector, const char* name, bool registered);

    // The calling thread's ZThread, or null on a thread the library did not
    // start.
    static ZRef<ZThread> currentThread();
    // The calling thread's name, or "Main" on a thread without a ZThread.
    static const char* currentThreadName();
    // The calling thread's cancelled flag; false without a ZThread.
    static bool isCurrentThreadCancelled();
    // True on every thread without a ZThread.
    static bool isMainThread();
    // The id (ZCurrentThreadId) of the first thread without a ZThread that
    // created a thread object or asked for its own; 0 before that.
    static uint32_t mainThreadId();
    // Sleeps the calling thread for the seconds, as whole milliseconds (the
    // fraction truncated). Zero, negative and NaN return at once.
    static void sleep(double seconds);

    // The body, or null before one is set.
    virtual ZRef<ZSelector> selector();
    // Replaces the body. A thread already started keeps running the body it
    // started with.
    virtual void setSelector(ZRef<ZSelector> selector);
    // Starts the thread running its body; later calls do nothing and answer
    // kZOK. A failure to create the system thread is answered as is and
    // leaves the thread unstarted.
    virtual ZResult start();
    // The name given at creation ("" for none).
    virtual const char* name();
    virtual ZRef<ZMutableDictionary> threadDictionary();
    // Take and release the thread lock (recursive), for callers that change
    // the thread dictionary.
    virtual void lock();
    virtual void unlock();
    // Waits for the thread's body to return. Returns at once when the thread
    // was never started or has ended.
    virtual ZResult join() = 0;
    // Keeps a reference to the cancellable until it is removed; cancel
    // cancels it. Null is ignored.
    virtual void addCancellable(MCancellable* cancellable);
    // Removes the first entry that is that very object, and its reference.
    virtual void removeCancellable(MCancellable* cancellable);

    // MCancellable.
    void cancel() override;

    bool isCancelled();
    bool isFinished();
    void setFinished();

protected:
    ZThread();
    ~ZThread() override;

    // Gives a new thread object its name and registration; threadWithName
    // calls it once, before anything else sees the object.
    virtual void configure(const char* name, bool registered);
    // Makes the thread object the calling thread's own (null: none). The
    // implementation calls it on its new thread around the body.
    static void setCurrentThread(ZThread* thread);

private:
    std::recursive_mutex m_threadLock;                 // guards everything below
    ZRef<ZMutableDictionary> m_threadDictionary;       // made with the thread
    bool m_isCancelled = false;
    bool m_isFinished = false;
    const char* m_name = "";                           // a literal, not owned
    std::vector<ZRef<MCancellable>> m_cancellables;    // cancelled by cancel
};

// The system's id of the calling thread.
uint32_t ZCurrentThreadId();
