// ZSocketAddressResolver: turns a host name into its addresses on a thread of
// its own, named "ZSocketAddressResolver". Observers added before the start
// are performed on that thread with (resolver, host, ZArray of
// ZSocketAddress or null) once the lookup has finished, unless the resolver
// was cancelled. The platform implementation registers itself with the class
// registry under this name and does the lookup.
//
// A resolver serves one host at a time: starting it again while its thread
// runs replaces the host that thread resolves next and starts no second
// thread. After a resolution it can be used again.
//
// Threads: any thread. Observers are called without the resolver's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/RunLoop/MHostLookup.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZArray;
class ZSelector;
class ZString;

class ZSocketAddressResolver : public ZObject, public MCancellable, public MHostLookup {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // A new resolver from the registered implementation, or null.
    static ZRef<ZSocketAddressResolver> resolver();

    // Appends an observer. Its target is retained from the start of a
    // resolution until the observers have been performed.
    void addObserver(ZRef<ZSelector> observer) override;

    // The addresses of the host in the order the system gives them, or null
    // (empty or null host, lookup failure). Runs on the calling thread.
    virtual ZRef<ZArray> addressesForHost(ZString* host) = 0;

    // Starts the lookup of the host (surrounding whitespace ignored) and
    // returns at once. Answers 0, or a failure when no thread could be
    // started (the observers are then not performed).
    ZResult resolveHostAsync(ZString* host) override;
    // Resolves and waits for the result; returns earlier, with the result
    // stored so far, when the resolver is cancelled.
    ZRef<ZArray> resolveHost(ZString* host);
    // Observers are no longer performed; a synchronous waiter returns.
    void cancel() override;

    bool isCancelled();
    // The host of the current or last resolution.
    ZRef<ZString> host() override;
    // The addresses of the last resolution, or null.
    ZRef<ZArray> result() override;

protected:
    ZSocketAddressResolver();
    ~ZSocketAddressResolver() override;

private:
    // Starts the thread unless it runs. Expects m_lock held.
    ZResult startLocked(ZString* host);
    // The thread's body.
    void runResolutions();

    std::mutex m_lock;  // guards every member below
    std::condition_variable m_finished;  // signalled at each end and by cancel
    bool m_isRunning = false;
    bool m_isCancelled = false;
    bool m_hasNewHost = false;   // m_host not yet taken by the thread
    uint64_t m_finishedCount = 0;  // resolutions run to their end
    ZRef<ZString> m_host;
    ZRef<ZArray> m_result;
    std::vector<ZRef<ZSelector>> m_observers;
    // The observers of the running thread, their targets retained.
    std::vector<ZRef<ZSelector>> m_activeObservers;
};

// Starts body on a registered thread named "ZSocketAddressResolver", the
// thread of the forward and the reverse lookup alike. activeObservers becomes
// a copy of observers with their targets retained, for the thread to perform
// and release; when no thread starts they are released and cleared again and
// the failure is returned. The caller holds the lock guarding both lists.
ZResult ZStartResolverThreadLocked(ZRef<ZSelector> body, const std::vector<ZRef<ZSelector>>& observers,
                                   std::vector<ZRef<ZSelector>>& activeObservers);
