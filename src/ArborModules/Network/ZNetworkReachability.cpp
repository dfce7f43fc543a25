#include "ArborModules/Network/ZNetworkReachability.h"

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"

Z_DEFINE_CLASS_NAME(ZNetworkReachability);

ZNetworkReachability::~ZNetworkReachability() = default;

void* ZNetworkReachability::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetworkReachability, ZObject>(this, name);
}

void ZNetworkReachability::postReachability(bool hasInternet) {
    // The value travels as the selector's bound argument.
    ZRef<ZSelector> call = ZSelector::createWithMethod(this, &ZNetworkReachability::deliver)->bind(hasInternet);
    (void)ZPerformSelector(std::move(call), ZRunLoop::mainRunLoop().get(),
                           /*runNowIfOnMainThread=*/false);  // refused only while the loop shuts down
}

void ZNetworkReachability::deliver(bool hasInternet) { reachabilityObservers.fire(hasInternet); }
