// ZSocketHostResolver: the reverse lookup, an address to its host name, on a
// thread of its own named "ZSocketAddressResolver". Observers added before
// start are performed on that thread with (resolver, address, ZString name or
// null) once the lookup has finished, unless the resolver was cancelled. The
// platform implementation registers itself with the class registry under
// this name and does the lookup.
//
// Threads: any thread. Observers are called without the resolver's lock.
#pragma once

#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZSelector;
class ZSocketAddress;
class ZString;

class ZSocketHostResolver : public ZObject, public MCancellable {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // A new resolver of the registered implementation over the address
    // (retained); null for a null address or without an implementation.
    static ZRef<ZSocketHostResolver> hostResolverWithAddress(ZSocketAddress* address);

    // Appends an observer. Its target is retained from the start of the
    // lookup until the observers have been performed.
    void addObserver(ZRef<ZSelector> observer);

    // The address's registered name, or null (no name, a numeric answer, a
    // failure). Runs on the calling thread.
    virtual ZRef<ZString> hostNameForAddress(ZSocketAddress* address) = 0;

    // Starts the lookup thread unless it runs; 0, or the failure to start it
    // (the observers are then not performed).
    ZResult start();
    // Observers are no longer performed; a running lookup still finishes.
    void cancel() override;

    bool isCancelled();
    ZRef<ZSocketAddress> address();
    // The name found by the last lookup, or null.
    ZRef<ZString> result();

protected:
    ZSocketHostResolver();
    ~ZSocketHostResolver() override;

private:
    // The thread's body.
    void runLookup();

    std::mutex m_lock;  // guards every member below
    ZRef<ZSocketAddress> m_address;
    bool m_isRunning = false;
    bool m_isCancelled = false;
    ZRef<ZString> m_result;
    std::vector<ZRef<ZSelector>> m_observers;
    // The observers of the running thread, their targets retained.
    std::vector<ZRef<ZSelector>> m_activeObservers;
};
