// Selectors: the library's callable objects. A selector calls a function or a
// member function on a target object, with at most one argument bound in
// advance, followed by the arguments given to perform. Thread bodies, timer
// callbacks, observers, completions, run-loop handlers and every piece of work
// handed to another thread are selectors.
//
// Ownership: a selector never owns its target. Whoever schedules a selector
// calls retainTarget when it accepts it and releaseTarget after performing or
// dropping it, so the target lives until the call has been made. A bound
// object is owned by the selector (retained when bound, released with it).
//
// Threads: a selector does not change after creation; perform may run on any
// thread (the callable's own thread-safety is its business). retainTarget and
// releaseTarget are atomic on the target's count.
//
// Arguments: perform takes objects and integers (ZSelectorArg) and converts
// each to the parameter type of the callable: an object pointer (found through
// conformsTo, null when the object is not of that class), a ZRef (the callee
// gets its own reference), an integer, an enum, bool or ZResult. A missing
// argument arrives as null or 0, one of the other kind as null or 0, and extra
// arguments are ignored. The callable's answer comes back from perform as a
// signed 64-bit value (0 for void, the code for ZResult).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSelector;

// One argument of perform (or the bound argument): an object, borrowed for
// the call, or a signed integer. A default one is "missing".
class ZSelectorArg {
public:
    enum class Kind : uint8_t { kNone, kObject, kValue };

    constexpr ZSelectorArg() = default;
    constexpr ZSelectorArg(std::nullptr_t) : m_kind(Kind::kObject) {}
    ZSelectorArg(const MObject* object) : m_object(const_cast<MObject*>(object)), m_kind(Kind::kObject) {}
    template <typename T>
    ZSelectorArg(const ZRef<T>& object) : ZSelectorArg(static_cast<const MObject*>(object.get())) {}
    template <typename T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>)
    constexpr ZSelectorArg(T value) : m_value(static_cast<int64_t>(value)), m_kind(Kind::kValue) {}
    constexpr ZSelectorArg(ZResult result) : m_value(result.code()), m_kind(Kind::kValue) {}

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::kObject; }
    // The object, or null for a value or a missing argument.
    MObject* object() const { return m_object; }
    // The value, or 0 for an object or a missing argument.
    int64_t value() const { return m_value; }

private:
    MObject* m_object = nullptr;
    int64_t m_value = 0;
    Kind m_kind = Kind::kNone;
};

namespace ZSelectorDetail {

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename T>
struct RefTraits {
    static constexpr bool kIsRef = false;
};
template <typename T>
struct RefTraits<ZRef<T>> {
    static constexpr bool kIsRef = true;
    using Element = T;
};

// The object behind an argument as a C, or null.
template <typename C>
C* objectArg(const ZSelectorArg& arg) {
    using Plain = std::remove_cv_t<C>;
    MObject* object = arg.object();
    if (!object)
        return nullptr;
    if constexpr (std::is_same_v<Plain, MObject>)
        return object;
    else if constexpr (std::is_same_v<Plain, ZObject>)
        return object->object();
    else
        return ZConformsTo<Plain>(object);
}

// An argument converted to the parameter type P (already decayed).
template <typename P>
P convertArg(const ZSelectorArg& arg) {
    if constexpr (std::is_same_v<P, bool>)
        return arg.value() != 0;
    else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>)
        return static_cast<P>(arg.value());
    else if constexpr (std::is_same_v<P, ZResult>)
        return ZResult(static_cast<int32_t>(arg.value()));
    else if constexpr (std::is_pointer_v<P>)
        return objectArg<std::remove_pointer_t<P>>(arg);
    else if constexpr (RefTraits<P>::kIsRef)
        return P(objectArg<typename RefTraits<P>::Element>(arg));
    else
        static_assert(kAlwaysFalse<P>, "selector parameters are object pointers, ZRefs, integers, enums or ZResult");
}

// The answer of a callable as perform's result.
template <typename R>
int64_t convertResult(R&& result) {
    using Plain = std::decay_t<R>;
    if constexpr (std::is_same_v<Plain, ZResult>)
        return result.code();
    else if constexpr (std::is_integral_v<Plain> || std::is_enum_v<Plain>)
        return static_cast<int64_t>(result);
    else
        static_assert(kAlwaysFalse<Plain>, "selector callables answer void, an integer, an enum or ZResult");
}

// Argument i of a call: the bound one comes first, then those given.
inline ZSelectorArg argAt(const ZSelectorArg* bound, std::span<const ZSelectorArg> args, size_t i) {
    if (bound) {
        if (i == 0)
            return *bound;
        --i;
    }
    return i < args.size() ? args[i] : ZSelectorArg();
}

template <typename F, typename... P>
int64_t callConverted(F&& f, P&&... params) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, P...>>) {
        std::forward<F>(f)(std::forward<P>(params)...);
        return 0;
    } else {
        return convertResult(std::forward<F>(f)(std::forward<P>(params)...));
    }
}

template <typename... P, size_t... I, typename F>
int64_t applyArgs(std::tuple<P...>*, std::index_sequence<I...>, [[maybe_unused]] const ZSelectorArg* bound,
                  [[maybe_unused]] std::span<const ZSelectorArg> args, F&& f) {
    return callConverted(std::forward<F>(f), convertArg<std::decay_t<P>>(argAt(bound, args, I))...);
}

template <typename M>
struct MethodTraits;
#define Z_SELECTOR_METHOD_TRAITS(qualifiers)                        \
    template <typename C, typename R, typename... P>                \
    struct MethodTraits<R (C::*)(P...) qualifiers> {                \
        using Class = C;                                            \
        using Params = std::tuple<P...>;                            \
        static constexpr size_t kArity = sizeof...(P);              \
    };
Z_SELECTOR_METHOD_TRAITS()
Z_SELECTOR_METHOD_TRAITS(const)
Z_SELECTOR_METHOD_TRAITS(noexcept)
Z_SELECTOR_METHOD_TRAITS(const noexcept)
#undef Z_SELECTOR_METHOD_TRAITS

template <typename F>
struct FunctionTraits;
template <typename R, typename First, typename... P>
struct FunctionTraits<R (*)(First, P...)> {
    using Target = First;
    using Params = std::tuple<P...>;
};
template <typename R, typename First, typename... P>
struct FunctionTraits<R (*)(First, P...) noexcept> {
    using Target = First;
    using Params = std::tuple<P...>;
};

// The object a target pointer stands for (targets may be interface pointers).
template <typename T>
ZObject* targetObject(T* target) {
    if (!target)
        return nullptr;
    if constexpr (std::is_base_of_v<ZObject, T>)
        return const_cast<ZObject*>(static_cast<const ZObject*>(target));
    else
        return const_cast<std::remove_cv_t<T>*>(target)->object();
}

template <typename T>
void* erasePointer(T* p) {
    return const_cast<void*>(static_cast<const volatile void*>(p));
}

}  // namespace ZSelectorDetail

// A target and a member function of it that takes one object. It cannot be
// scheduled (it does not answer "ZSelector"); bind turns it into a selector.
class ZSelectorBase : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The method takes one object (a pointer or a ZRef); null when the target
    // or the method is null.
    template <typename T, typename M>
    static ZRef<ZSelectorBase> createWithObjectMethod(T* target, M method);

    void* conformsTo(ZClassName name) override;

    // True when the target is that object (identity, never isEqual).
    virtual bool hasTarget(const MObject* object) const;
    // Adds a reference to the target / drops it (destroying the target when it
    // was the last). Any thread.
    virtual void retainTarget() const;
    virtual void releaseTarget() const;
    // Calls the callable with the bound argument, then the arguments given.
    virtual int64_t perform(std::span<const ZSelectorArg> arguments) const;
    // A new selector with the same target and callable and the argument bound
    // (an object is retained). Null when this selector already has a bound
    // argument.
    virtual ZRef<ZSelector> bind(ZSelectorArg argument) const;

    int64_t perform() const { return perform(std::span<const ZSelectorArg>()); }
    template <typename A0, typename... A>
        requires(std::is_constructible_v<ZSelectorArg, A0 &&> && (std::is_constructible_v<ZSelectorArg, A &&> && ...))
    int64_t perform(A0&& first, A&&... rest) const {
        const ZSelectorArg list[] = {ZSelectorArg(std::forward<A0>(first)), ZSelectorArg(std::forward<A>(rest))...};
        return perform(std::span<const ZSelectorArg>(list));
    }

    // The bound argument (kind kNone when there is none).
    const ZSelectorArg& boundArgument() const { return m_bound; }

protected:
    using Invoker = int64_t (*)(const unsigned char* callable, void* callTarget, const ZSelectorArg* bound,
                                std::span<const ZSelectorArg> args);
    static constexpr size_t kCallableSize = 2 * sizeof(void*);
    // A type-erased function or member function with the code that calls it.
    struct Callable {
        Invoker invoke = nullptr;
        alignas(std::max_align_t) unsigned char storage[kCallableSize] = {};
    };

    // target: the object for identity and reference counting; callTarget: the
    // same object as the class the callable expects. A bound object is
    // retained here.
    ZSelectorBase(ZObject* target, void* callTarget, const Callable& callable, ZSelectorArg bound);
    ~ZSelectorBase() override;

    template <typename M>
    static Callable methodCallable(M method);
    template <typename F>
    static Callable functionCallable(F function);

private:
    ZObject* m_target;       // not owned
    void* m_callTarget;      // m_target as the callable's class
    Callable m_callable;
    ZSelectorArg m_bound;    // its object holds one reference
};

// The name under which run loops, threads, timers and other schedulers accept
// a selector. Every selector made by the creators below is one.
//
// Creators hand out the new selector in a ZRef; a scheduler given it keeps
// that reference until it has performed or dropped it. They answer null for a
// null function or method, and for a member function without a target.
class ZSelector : public ZSelectorBase {
public:
    Z_DECLARE_CLASS_NAME();
    void* conformsTo(ZClassName name) override;

    // function(target, arguments...): the target (which may be null) first.
    template <typename T, typename F>
    static ZRef<ZSelector> create(T* target, F function);
    template <typename T, typename F>
    static ZRef<ZSelector> selectorWithTarget(T* target, F function) {
        return create(target, function);
    }
    // (target->*method)(arguments...).
    template <typename T, typename M>
    static ZRef<ZSelector> createWithMethod(T* target, M method);
    // Member-function selectors for run-loop source events (performed with the
    // source and the event mask) and asynchronous completions.
    template <typename T, typename M>
    static ZRef<ZSelector> createEventCallback(T* target, M method) {
        return createWithMethod(target, method);
    }
    template <typename T, typename M>
    static ZRef<ZSelector> createCompletionCallback(T* target, M method) {
        return createWithMethod(target, method);
    }

protected:
    using ZSelectorBase::ZSelectorBase;
    ~ZSelector() override = default;
};

// The concrete selector: a target, a callable and at most one bound argument.
class ZSelectorWithTarget final : public ZSelector {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

protected:
    ~ZSelectorWithTarget() override = default;

private:
    friend class ZSelectorBase;
    friend class ZSelector;
    using ZSelector::ZSelector;
};

// Template definitions.

template <typename M>
ZSelectorBase::Callable ZSelectorBase::methodCallable(M method) {
    static_assert(sizeof(M) <= kCallableSize, "member function pointer too large");
    using Traits = ZSelectorDetail::MethodTraits<M>;
    Callable callable;
    std::memcpy(callable.storage, &method, sizeof(M));
    callable.invoke = [](const unsigned char* storage, void* callTarget, const ZSelectorArg* bound,
                         std::span<const ZSelectorArg> args) -> int64_t {
        M method;
        std::memcpy(&method, storage, sizeof(M));
        auto* self = static_cast<typename Traits::Class*>(callTarget);
        return ZSelectorDetail::applyArgs(
            static_cast<typename Traits::Params*>(nullptr), std::make_index_sequence<Traits::kArity>(), bound, args,
            [self, method](auto&&... params) { return (self->*method)(std::forward<decltype(params)>(params)...); });
    };
    return callable;
}

template <typename F>
ZSelectorBase::Callable ZSelectorBase::functionCallable(F function) {
    static_assert(sizeof(F) <= kCallableSize, "function pointer too large");
    using Traits = ZSelectorDetail::FunctionTraits<F>;
    Callable callable;
    std::memcpy(callable.storage, &function, sizeof(F));
    callable.invoke = [](const unsigned char* storage, void* callTarget, const ZSelectorArg* bound,
                         std::span<const ZSelectorArg> args) -> int64_t {
        F function;
        std::memcpy(&function, storage, sizeof(F));
        auto target = static_cast<typename Traits::Target>(callTarget);
        return ZSelectorDetail::applyArgs(
            static_cast<typename Traits::Params*>(nullptr),
            std::make_index_sequence<std::tuple_size_v<typename Traits::Params>>(), bound, args,
            [target, function](auto&&... params) {
                return function(target, std::forward<decltype(params)>(params)...);
            });
    };
    return callable;
}

template <typename T, typename M>
ZRef<ZSelectorBase> ZSelectorBase::createWithObjectMethod(T* target, M method) {
    using Traits = ZSelectorDetail::MethodTraits<M>;
    static_assert(Traits::kArity == 1, "the method takes exactly one object");
    using Param = std::decay_t<std::tuple_element_t<0, typename Traits::Params>>;
    static_assert(std::is_pointer_v<Param> || ZSelectorDetail::RefTraits<Param>::kIsRef,
                  "the method takes exactly one object");
    if (!target || !method)
        return nullptr;
    typename Traits::Class* self = target;
    return ZRef<ZSelectorBase>(new ZSelectorBase(ZSelectorDetail::targetObject(target),
                                                 ZSelectorDetail::erasePointer(self), methodCallable(method),
                                                 ZSelectorArg()));
}

template <typename T, typename F>
ZRef<ZSelector> ZSelector::create(T* target, F function) {
    using Traits = ZSelectorDetail::FunctionTraits<F>;
    static_assert(std::is_pointer_v<typename Traits::Target>, "the function takes the target first");
    if (!function)
        return nullptr;
    typename Traits::Target converted = target;
    return ZRef<ZSelector>(new ZSelectorWithTarget(ZSelectorDetail::targetObject(target),
                                                   ZSelectorDetail::erasePointer(converted),
                                                   functionCallable(function), ZSelectorArg()));
}

template <typename T, typename M>
ZRef<ZSelector> ZSelector::createWithMethod(T* target, M method) {
    using Traits = ZSelectorDetail::MethodTraits<M>;
    if (!target || !method)
        return nullptr;
    typename Traits::Class* self = target;
    return ZRef<ZSelector>(new ZSelectorWithTarget(ZSelectorDetail::targetObject(target),
                                                   ZSelectorDetail::erasePointer(self), methodCallable(method),
                                                   ZSelectorArg()));
}
