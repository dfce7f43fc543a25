// The class registry: classes register a creator by name, or as an
// implementation of an interface with a priority, before main runs; users
// create objects by name and ask for process singletons. It also keeps the
// deferred releases and the registered threads, and runs the orderly
// teardown at exit.
//
// Any thread. The registration table is written only before main and read
// without a lock; everything else is guarded by the registry's one lock.
#pragma once

#include <cstdint>
#include <memory>

#include "ArborFoundation/Core/ZObject.h"

class ZThread;

// Makes a new object, already held, or null.
using ZClassCreator = ZRef<ZObject> (*)();

// Another module's registry, asked for names this one does not know.
class ZClassFactoryLib : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZRef<ZObject> createInstanceAtIndex(int64_t position, int64_t n) = 0;
    virtual int64_t indexOfName(bool byIdentity, ZClassName name) = 0;
    virtual ZRef<ZObject> createInstance(bool byIdentity, ZClassName name, int64_t n) = 0;
    virtual int64_t implementationCount(bool byIdentity, ZClassName name) = 0;
};

class ZClassFactory : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process registry, made by the first call (usually a registration
    // before main).
    static ZRef<ZClassFactory> shared();
    // Drops the process's hold on the registry; the last drop terminates it:
    // deferred releases drained (waiting up to 5 s for those due soon),
    // registered threads cancelled and joined, singletons cancelled and
    // released. A later shared() makes a new, empty registry.
    static void shutdown();
    // A registry of its own, not the process's (tests).
    static ZRef<ZClassFactory> create();

    // A duplicate name is logged and ignored; the first registration stays.
    void registerClass(ZClassName name, ZClassCreator creator);
    // Lower priorities are tried first; among equal priorities the first
    // registered stays first and later ones follow in reverse order.
    void registerImplementation(ZClassName implementation, ZClassName interface, ZClassCreator creator,
                                int32_t priority);

    // A new object from the n-th implementation under the name, or null.
    ZRef<ZObject> createInstance(bool byIdentity, ZClassName name, int64_t n = 0);
    int64_t implementationCount(bool byIdentity, ZClassName name);
    // The process singleton for the name, made from the first implementation
    // on first request; null after termination.
    ZRef<ZObject> sharedInstance(bool byIdentity, ZClassName name);

    // Keeps one reference and releases it after the delay, on the main thread.
    void releaseAfterDelay(ZObject* object, double seconds);
    // Releases every deferred object that is due and schedules the next check.
    void expireDeferredReleases();
    // Releases what is due; answers the earliest remaining deadline, or 0.
    double releaseExpired();

    void registerThread(ZThread* thread);
    void unregisterThread(ZThread* thread);
    void addLibrary(ZClassFactoryLib* library);

    // Prints every entry and chain node on the debug output.
    void dumpRegistry();

    // Runs the teardown once (shutdown calls it on the process registry).
    void terminate();

protected:
    ZClassFactory();
    ~ZClassFactory() override;

private:
    // Asks the main thread to run expireDeferredReleases after the delay.
    void scheduleExpiry(double seconds);

    struct State;
    std::unique_ptr<State> m_state;
};

// Typed forms of the two common look-ups.
template <typename T>
inline ZRef<T> ZCreateInstance(int64_t n = 0) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, T::kClassName, n);
    return ZRef<T>(ZConformsTo<T>(object));
}
template <typename T>
inline ZRef<T> ZSharedInstance() {
    ZRef<ZObject> object = ZClassFactory::shared()->sharedInstance(true, T::kClassName);
    return ZRef<T>(ZConformsTo<T>(object));
}

// Static registration helpers: one line per class in its own .cpp.
struct ZClassRegistration {
    ZClassRegistration(ZClassName name, ZClassCreator creator) {
        ZClassFactory::shared()->registerClass(name, creator);
    }
    ZClassRegistration(ZClassName implementation, ZClassName interface, ZClassCreator creator, int32_t priority) {
        ZClassFactory::shared()->registerImplementation(implementation, interface, creator, priority);
    }
};

// The creator is usually the class's static `create`, which may reach a
// protected constructor: Z_REGISTER_CLASS(ZNull, &ZNull::create).
#define Z_REGISTER_CLASS(Class, creator) \
    static ZClassRegistration s_registerClass_##Class(Class::kClassName, creator)
#define Z_REGISTER_IMPLEMENTATION(Class, Interface, creator, priority) \
    static ZClassRegistration s_registerImplementation_##Class(Class::kClassName, Interface::kClassName, creator, priority)
