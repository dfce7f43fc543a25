#include "Agent/App/Wx/TLWindowDisabler.h"

#include <wx/window.h>

#include <algorithm>
#include <mutex>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Threads/ZMutex.h"

Z_DEFINE_CLASS_NAME(TLWindowDisabler);

namespace {
ZRef<ZObject> createDisabler() { return ZRef<ZObject>(TLWindowDisabler::create().get()); }
}  // namespace

Z_REGISTER_CLASS(TLWindowDisabler, &createDisabler);

ZRef<TLWindowDisabler> TLWindowDisabler::sharedDisabler() { return ZSharedInstance<TLWindowDisabler>(); }

ZRef<TLWindowDisabler> TLWindowDisabler::create() { return ZMakeRef(new TLWindowDisabler()); }

TLWindowDisabler::TLWindowDisabler() : m_lock(ZMutex::create()) { ZLog(kLogTag, this, kZLogDebug, "ctor."); }

TLWindowDisabler::~TLWindowDisabler() { ZLog(kLogTag, this, kZLogDebug, "dtor."); }

void* TLWindowDisabler::conformsTo(ZClassName name) { return ZConformsToChain<TLWindowDisabler, ZObject>(this, name); }

void TLWindowDisabler::addWindow(wxWindow* window) {
    if (!window)
        return;
    std::lock_guard<ZMutex> hold(*m_lock);
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end()) {
        ZLog(kLogTag, this, kZLogDebug, "adding wnd {%p}.", static_cast<void*>(window));
        m_windows.push_back(window);
    }
    ZLog(kLogTag, this, kZLogDebug, "window count [%u].", static_cast<unsigned>(m_windows.size()));
}

void TLWindowDisabler::removeWindow(wxWindow* window) {
    if (!window)
        return;
    std::lock_guard<ZMutex> hold(*m_lock);
    ZLog(kLogTag, this, kZLogDebug, "removing wnd {%p}.", static_cast<void*>(window));
    std::erase(m_windows, window);
    std::erase(m_alreadyDisabled, window);
    ZLog(kLogTag, this, kZLogDebug, "window count [%u].", static_cast<unsigned>(m_windows.size()));
}

void TLWindowDisabler::disableAll(wxWindow* except) {
    std::lock_guard<ZMutex> hold(*m_lock);
    if (m_isDisabled)
        return;
    for (wxWindow* window : m_windows) {
        if (window == except)
            continue;
        if (window->IsEnabled())
            window->Disable();
        else
            m_alreadyDisabled.push_back(window);
    }
    m_isDisabled = true;
}

void TLWindowDisabler::enableAll() {
    std::lock_guard<ZMutex> hold(*m_lock);
    for (wxWindow* window : m_windows) {
        if (std::find(m_alreadyDisabled.begin(), m_alreadyDisabled.end(), window) == m_alreadyDisabled.end())
            window->Enable(true);
    }
    m_alreadyDisabled.clear();
    m_isDisabled = false;
}

size_t TLWindowDisabler::windowCount() const {
    std::lock_guard<ZMutex> hold(*m_lock);
    return m_windows.size();
}

bool TLWindowDisabler::isDisabled() const {
    std::lock_guard<ZMutex> hold(*m_lock);
    return m_isDisabled;
}
