// ZRef<T>: owns one reference to an object or interface.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

template <typename T>
void ZRefRetain(T* p);
template <typename T>
void ZRefRelease(T* p);

template <typename T>
class ZRef {
public:
    ZRef() = default;
    ZRef(std::nullptr_t) {}
    // Retains p (which may be a new object with count 0).
    explicit ZRef(T* p) : m_ptr(p) {
        if (m_ptr)
            ZRefRetain(m_ptr);
    }
    ZRef(const ZRef& other) : ZRef(other.m_ptr) {}
    ZRef(ZRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZRef(const ZRef<U>& other) : ZRef(static_cast<T*>(other.get())) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZRef(ZRef<U>&& other) noexcept : m_ptr(other.leakRef()) {}
    ~ZRef() {
        if (m_ptr)
            ZRefRelease(m_ptr);
    }

    // Copying retains the new object, then releases the old one.
    ZRef& operator=(const ZRef& other) {
        reset(other.m_ptr);
        return *this;
    }
    ZRef& operator=(ZRef&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
            if (old)
                ZRefRelease(old);
        }
        return *this;
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZRef& operator=(ZRef<U>&& other) noexcept {
        T* old = std::exchange(m_ptr, other.leakRef());
        if (old)
            ZRefRelease(old);
        return *this;
    }
    ZRef& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    void reset(T* p = nullptr) {
        if (p)
            ZRefRetain(p);
        T* old = std::exchange(m_ptr, p);
        if (old)
            ZRefRelease(old);
    }
    // Takes over a reference already owned by the caller (no retain).
    static ZRef adopt(T* p) {
        ZRef r;
        r.m_ptr = p;
        return r;
    }
    // Gives up ownership without releasing.
    [[nodiscard]] T* leakRef() { return std::exchange(m_ptr, nullptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool isNull() const { return m_ptr == nullptr; }

    friend bool operator==(const ZRef& a, const ZRef& b) { return a.m_ptr == b.m_ptr; }
    friend bool operator==(const ZRef& a, std::nullptr_t) { return a.m_ptr == nullptr; }

private:
    T* m_ptr = nullptr;
};

// Wraps a pointer in a new reference: ZMakeRef(new ZFoo(...)).
template <typename T>
inline ZRef<T> ZMakeRef(T* p) {
    return ZRef<T>(p);
}
