#include "ArborFoundation/App/ZApp.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZApp);

const char kZAppIsServiceKey[] = "kZAppIsServiceKey";

ZApp::ZApp() = default;

ZApp::~ZApp() = default;

ZRef<ZApp> ZApp::sharedApp() { return ZSharedInstance<ZApp>(); }

void* ZApp::conformsTo(ZClassName name) { return ZConformsToChain<ZApp, ZObject>(this, name); }

ZResult ZApp::reservedOperation1() { return kZOK; }

ZResult ZApp::reservedOperation2() { return kZOK; }

void ZApp::appWillTerminate() {}

void ZApp::terminate() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_isTerminating = true;
}

bool ZApp::isTerminating() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_isTerminating;
}
