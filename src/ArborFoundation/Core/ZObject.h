// The root of every class: an intrusively reference-counted object with a
// fixed set of virtual operations, and MObject, the root of every interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "ArborFoundation/Core/ZRef.h"

// A class or interface name constant. Every class and interface has exactly
// one, and names are compared by address, never by text.
using ZClassName = const char*;

class ZObject;
class ZString;

// Declares the name constant of a class or interface inside its body.
// The constant is defined once, in the class's .cpp, with Z_DEFINE_CLASS_NAME.
#define Z_DECLARE_CLASS_NAME() static const char kClassName[]
#define Z_DEFINE_CLASS_NAME(Class) const char Class::kClassName[] = #Class

// Declares the name constant and the className override of a concrete class.
#define Z_DECLARE_CLASS()                                        \
public:                                                          \
    Z_DECLARE_CLASS_NAME();                                      \
    ZClassName className() const override { return kClassName; }

// Root of every interface. Every object is also an MObject (virtual base), so
// a pointer to any interface reaches the ten object operations directly.
class MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual ZClassName className() const = 0;
    // The object that contains this interface.
    virtual ZObject* object() = 0;
    virtual bool isEqual(const ZObject* other) const = 0;
    virtual uint64_t hash() const = 0;
    virtual ZRef<ZString> description() const = 0;
    virtual ZRef<ZObject> copy() const = 0;
    virtual ZRef<ZObject> mutableCopy() const = 0;
    // The subobject of the class or interface with that name constant, or
    // null. The pointer has the type named; use ZConformsTo to get it typed.
    virtual void* conformsTo(ZClassName name) = 0;

protected:
    virtual ~MObject() = default;
};

class ZObject : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    ZClassName className() const override { return kClassName; }
    ZObject* object() override { return this; }
    // Identity.
    bool isEqual(const ZObject* other) const override;
    // The object's address.
    uint64_t hash() const override;
    // A new string with the class name.
    ZRef<ZString> description() const override;
    // Plain objects cannot be copied: both answer null.
    ZRef<ZObject> copy() const override;
    ZRef<ZObject> mutableCopy() const override;
    // The object for "ZObject" and "MObject", else null. Subclasses answer
    // their own names, then ask their parent, then answer their interfaces.
    void* conformsTo(ZClassName name) override;
    // Runs the destructor and frees the object; called by the last release.
    virtual void destroy();

    // Any thread. A new object has count 0; the first holder retains it.
    void retain() const { m_retainCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release destroys. acq_rel: the destroying thread sees every
    // write made before the other releases.
    void release() const {
        if (m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            const_cast<ZObject*>(this)->destroy();
    }
    int32_t retainCount() const { return m_retainCount.load(std::memory_order_relaxed); }

    ZObject(const ZObject&) = delete;
    ZObject& operator=(const ZObject&) = delete;

protected:
    ZObject() = default;
    ~ZObject() override = default;

private:
    mutable std::atomic<int32_t> m_retainCount{0};
};

// Retain and release through any interface pointer or object pointer; null is
// ignored.
inline void ZRetain(MObject* p) {
    if (p)
        p->object()->retain();
}
inline void ZRelease(MObject* p) {
    if (p)
        p->object()->release();
}
inline int32_t ZRetainCount(MObject* p) { return p ? p->object()->retainCount() : 0; }

// True when both are null, false when one is, else a's isEqual with b.
bool ZObjectsEqual(const MObject* a, const MObject* b);

// Typed conformsTo: the T inside the object, or null (also for a null object).
template <typename T, typename U>
inline T* ZConformsTo(U* p) {
    return p ? static_cast<T*>(p->conformsTo(T::kClassName)) : nullptr;
}
template <typename T, typename U>
inline T* ZConformsTo(const ZRef<U>& p) {
    return ZConformsTo<T>(p.get());
}

// The usual conformsTo, written once: the class's own name, then what its
// base answers, then each interface in the order given.
//   void* ZFoo::conformsTo(ZClassName name) { return ZConformsToChain<ZFoo, ZBase, MBar>(this, name); }
template <typename Class, typename Base, typename... Interfaces>
inline void* ZConformsToChain(Class* self, ZClassName name) {
    if (name == Class::kClassName)
        return static_cast<Class*>(self);
    if (void* p = self->Base::conformsTo(name))
        return p;
    void* found = nullptr;
    (void)((name == Interfaces::kClassName && (found = static_cast<Interfaces*>(self), true)) || ...);
    return found;
}

// ZRef's retain and release: objects directly, interfaces through object().
template <typename T>
inline void ZRefRetain(T* p) {
    if constexpr (std::is_base_of_v<ZObject, T>)
        p->retain();
    else
        p->object()->retain();
}
template <typename T>
inline void ZRefRelease(T* p) {
    if constexpr (std::is_base_of_v<ZObject, T>)
        p->release();
    else
        p->object()->release();
}
