// ZBonjourServerMDNS: the part of the Bonjour server that the published
// services share: one recursive lock that serialises every DNS-SD call, the
// services whose registration has had no answer yet (kept alive until it
// comes), the services parked after their answer (released by the server's
// thread at its next pass), and the DNS-SD references whose answers the
// server's thread reads.
//
// Any thread; every operation below takes the lock.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Network/ZBonjourServer.h"

class ZBonjourServerMDNS : public ZObject, public ZBonjourServer {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    bool isAvailable() override;

    // The lock of every DNS-SD call; the server's thread holds it except
    // while it waits.
    std::recursive_mutex& lock() { return m_lock; }

    // Keeps the object until removeInFlight.
    void addInFlight(ZObject* object);
    void removeInFlight(ZObject* object);
    // Keeps the object until the server's thread passes again.
    void parkForRelease(ZObject* object);

    // The DNS-SD reference (a DNSServiceRef) whose answers go to owner;
    // the owner removes it before deallocating it.
    void addReference(const void* owner, void* reference);
    void removeReference(const void* owner);

protected:
    ZBonjourServerMDNS();
    ~ZBonjourServerMDNS() override;

    // Tells the server's thread that the references changed.
    virtual void referencesChanged() {}

    std::recursive_mutex m_lock;  // guards everything below and every DNS-SD call
    bool m_isReady = false;       // the responder answered
    std::vector<ZRef<ZObject>> m_inFlight;
    std::vector<ZRef<ZObject>> m_releaseList;
    std::map<const void*, void*> m_references;  // owner -> DNSServiceRef
};
