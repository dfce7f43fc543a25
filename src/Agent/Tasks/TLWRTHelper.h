// TLWRTHelper: the process-wide loader of the Windows Runtime's six entry
// points from "combase.dll", loaded at run time so that the program starts
// where there is no runtime. Either all six are loaded or none; each call
// answers the entry point's own result, or kTLWRTNotLoaded (E_FAIL) when it
// is not loaded. This platform has no "combase.dll": the loader stays empty
// and every call fails, which is what the store application list expects of
// a system without the runtime.
//
// Registered by class name; used as a singleton through sharedInstance. The
// loader is filled once, in the constructor, and afterwards only read.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZDLL;

// A runtime string handle, opaque here.
using TLHString = struct TLHStringOpaque*;

// The result of a call whose entry point is not loaded (E_FAIL).
inline constexpr int32_t kTLWRTNotLoaded = static_cast<int32_t>(0x80004005u);
// The multithreaded apartment for roInitialize.
inline constexpr int32_t kTLWRTInitMultithreaded = 1;

class TLWRTHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // The process's loader, or null after the registry has ended.
    static ZRef<TLWRTHelper> sharedInstance();

    void* conformsTo(ZClassName name) override;

    bool isLoaded() const { return m_roInitialize != nullptr; }

    int32_t roInitialize(int32_t type);
    void roUninitialize();
    int32_t roActivateInstance(TLHString classId, void** instance);
    int32_t windowsCreateString(const char16_t* characters, uint32_t length, TLHString* string);
    int32_t windowsDeleteString(TLHString string);
    // The string's characters, or null when not loaded.
    const char16_t* windowsGetStringRawBuffer(TLHString string, uint32_t* length);

protected:
    TLWRTHelper();
    ~TLWRTHelper() override;

private:
    void clear();

    using RoInitializeFunction = int32_t (*)(int32_t);
    using RoUninitializeFunction = void (*)();
    using RoActivateInstanceFunction = int32_t (*)(TLHString, void**);
    using WindowsCreateStringFunction = int32_t (*)(const char16_t*, uint32_t, TLHString*);
    using WindowsDeleteStringFunction = int32_t (*)(TLHString);
    using WindowsGetStringRawBufferFunction = const char16_t* (*)(TLHString, uint32_t*);

    ZRef<ZDLL> m_library;
    RoInitializeFunction m_roInitialize = nullptr;
    RoUninitializeFunction m_roUninitialize = nullptr;
    RoActivateInstanceFunction m_roActivateInstance = nullptr;
    WindowsCreateStringFunction m_windowsCreateString = nullptr;
    WindowsDeleteStringFunction m_windowsDeleteString = nullptr;
    WindowsGetStringRawBufferFunction m_windowsGetStringRawBuffer = nullptr;
};
