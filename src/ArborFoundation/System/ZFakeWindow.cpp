#include "ArborFoundation/System/ZFakeWindow.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/MWindowMessageProcessor.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZFakeWindow);

namespace {
constexpr const char* kLogTag = "FakeWindow";
}  // namespace

ZRef<ZFakeWindow> ZFakeWindow::shared() { return ZSharedInstance<ZFakeWindow>(); }

ZRef<ZFakeWindow> ZFakeWindow::create() { return ZRef<ZFakeWindow>(new ZFakeWindow()); }

ZFakeWindow::ZFakeWindow() : m_title(ZString::constant("Helper Window")) {}

ZFakeWindow::~ZFakeWindow() = default;

void* ZFakeWindow::conformsTo(ZClassName name) { return ZConformsToChain<ZFakeWindow, ZObject>(this, name); }

uint64_t ZFakeWindow::windowHandle() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_windowHandle;
}

void ZFakeWindow::setWindowHandle(uint64_t handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_windowHandle = handle;
}

ZRef<ZString> ZFakeWindow::windowClassName() { return ZString::stringWithUTF8String("TLHelperWindow"); }

ZRef<ZString> ZFakeWindow::title() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_title;
}

ZResult ZFakeWindow::setTitle(const ZString* title) {
    if (!title)
        return kZErrFail;
    // The native title is set without the lock; the stored one changes only
    // once the window has taken it.
    ZResult result = setNativeTitle(title);
    if (result.failed())
        return kZErrFail;
    ZRef<ZObject> copied = title->copy();
    std::lock_guard<std::mutex> guard(m_lock);
    m_title = ZRef<ZString>(ZConformsTo<ZString>(copied));
    return kZOK;
}

ZResult ZFakeWindow::setNativeTitle(const ZString*) { return kZOK; }

ZResult ZFakeWindow::postMessage(const ZString*, const ZString*, int64_t, uint32_t, uint64_t, int64_t) {
    return kZErrNotImplemented;
}

ZFakeWindow::Observers* ZFakeWindow::observersLocked(uint32_t message) {
    for (auto& [number, observers] : m_subscriptions) {
        if (number == message)
            return &observers;
    }
    return nullptr;
}

void ZFakeWindow::subscribe(uint32_t message, MWindowMessageProcessor* observer) {
    if (!observer)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    Observers* observers = observersLocked(message);
    if (!observers) {
        m_subscriptions.emplace_back(message, Observers());
        observers = &m_subscriptions.back().second;
    }
    if (std::find(observers->begin(), observers->end(), observer) != observers->end())
        return;
    ZLog(kLogTag, this, kZLogDebug, "subscribing {%p} for [0x%x].", static_cast<void*>(observer), message);
    observers->push_back(observer);
}

void ZFakeWindow::unsubscribe(uint32_t message, MWindowMessageProcessor* observer) {
    if (!observer)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "unsubscribing {%p} from [0x%x].", static_cast<void*>(observer), message);
    Observers* observers = observersLocked(message);
    if (!observers)
        return;
    auto found = std::find(observers->begin(), observers->end(), observer);
    if (found == observers->end())
        return;
    observers->erase(found);
    if (observers->empty()) {
        std::erase_if(m_subscriptions, [message](const auto& entry) { return entry.first == message; });
    }
}

void ZFakeWindow::removeAllSubscriptions() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_subscriptions.clear();
}

bool ZFakeWindow::dispatchMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    std::unique_lock<std::mutex> guard(m_lock);
    Observers* live = observersLocked(message);
    if (!live)
        return false;
    // Walk a copy; an observer removed by an earlier callback is skipped.
    const Observers snapshot = *live;
    bool isHandled = false;
    for (MWindowMessageProcessor* observer : snapshot) {
        live = observersLocked(message);
        if (!live || std::find(live->begin(), live->end(), observer) == live->end())
            continue;
        guard.unlock();
        const bool answer = observer->processWindowMessage(message, wParam, lParam);
        guard.lock();
        isHandled = isHandled || answer;
    }
    return isHandled;
}
