#include "Agent/Tasks/TLWRTHelper.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLWRTHelper);
Z_REGISTER_CLASS(TLWRTHelper, &TLWRTHelper::create);

namespace {

constexpr const char* kTag = "WRTHelper";

template <typename Function>
Function lookUp(ZDLL& library, const char* name) {
    return reinterpret_cast<Function>(library.symbol(ZString::constant(name).get()));
}

}  // namespace

ZRef<ZObject> TLWRTHelper::create() { return ZRef<ZObject>(new TLWRTHelper); }

ZRef<TLWRTHelper> TLWRTHelper::sharedInstance() { return ZSharedInstance<TLWRTHelper>(); }

void* TLWRTHelper::conformsTo(ZClassName name) { return ZConformsToChain<TLWRTHelper, ZObject>(this, name); }

TLWRTHelper::TLWRTHelper() {
    ZLog(kTag, nullptr, kZLogDebug, "ctor {%p}.", static_cast<void*>(this));
    m_library = ZDLL::dll();
    if (!m_library || m_library->load(ZString::constant("combase.dll").get()).failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot load combase.dll");
        m_library = nullptr;
        return;
    }
    ZDLL& library = *m_library;
    m_roInitialize = lookUp<RoInitializeFunction>(library, "RoInitialize");
    m_roUninitialize = lookUp<RoUninitializeFunction>(library, "RoUninitialize");
    m_roActivateInstance = lookUp<RoActivateInstanceFunction>(library, "RoActivateInstance");
    m_windowsCreateString = lookUp<WindowsCreateStringFunction>(library, "WindowsCreateString");
    m_windowsDeleteString = lookUp<WindowsDeleteStringFunction>(library, "WindowsDeleteString");
    m_windowsGetStringRawBuffer = lookUp<WindowsGetStringRawBufferFunction>(library, "WindowsGetStringRawBuffer");
    if (m_roInitialize && m_roUninitialize && m_roActivateInstance && m_windowsCreateString &&
        m_windowsDeleteString && m_windowsGetStringRawBuffer)
        return;
    // Each missing one is named, then none is kept.
    const struct {
        bool isMissing;
        const char* message;
    } checks[] = {
        {!m_roInitialize, "cant load RoInitialize function."},
        {!m_roUninitialize, "cant load RoUninitialize function."},
        {!m_roActivateInstance, "cant load RoActivateInstance function."},
        {!m_windowsCreateString, "cant load WindowsCreateString function."},
        {!m_windowsDeleteString, "cant load WindowsDeleteString function."},
        {!m_windowsGetStringRawBuffer, "cant load WindowsGetStringRawBuffer function."},
    };
    for (const auto& check : checks)
        if (check.isMissing)
            ZLog(kTag, nullptr, kZLogDebug, "%s", check.message);
    clear();
    m_library = nullptr;
}

TLWRTHelper::~TLWRTHelper() {
    ZLog(kTag, nullptr, kZLogDebug, "dtor {%p}.", static_cast<void*>(this));
    clear();
}

void TLWRTHelper::clear() {
    m_roInitialize = nullptr;
    m_roUninitialize = nullptr;
    m_roActivateInstance = nullptr;
    m_windowsCreateString = nullptr;
    m_windowsDeleteString = nullptr;
    m_windowsGetStringRawBuffer = nullptr;
}

int32_t TLWRTHelper::roInitialize(int32_t type) { return m_roInitialize ? m_roInitialize(type) : kTLWRTNotLoaded; }

void TLWRTHelper::roUninitialize() {
    if (m_roUninitialize)
        m_roUninitialize();
}

int32_t TLWRTHelper::roActivateInstance(TLHString classId, void** instance) {
    return m_roActivateInstance ? m_roActivateInstance(classId, instance) : kTLWRTNotLoaded;
}

int32_t TLWRTHelper::windowsCreateString(const char16_t* characters, uint32_t length, TLHString* string) {
    return m_windowsCreateString ? m_windowsCreateString(characters, length, string) : kTLWRTNotLoaded;
}

int32_t TLWRTHelper::windowsDeleteString(TLHString string) {
    return m_windowsDeleteString ? m_windowsDeleteString(string) : kTLWRTNotLoaded;
}

const char16_t* TLWRTHelper::windowsGetStringRawBuffer(TLHString string, uint32_t* length) {
    return m_windowsGetStringRawBuffer ? m_windowsGetStringRawBuffer(string, length) : nullptr;
}
