#include "ArborModules/Network/ZNetworkReachability.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZNetworkReachability);

namespace {

constexpr const char kNotificationName[] = "NetworkReachabilityNotification";
constexpr const char kHasInternetKey[] = "hasInternet";

}  // namespace

ZNetworkReachability::ZNetworkReachability() {
    // Every object takes every change, whichever object saw it.
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->addObserver(ZSelector::createWithMethod(this, &ZNetworkReachability::deliver),
                            ZString::constant(kNotificationName).get(), nullptr);
}

ZNetworkReachability::~ZNetworkReachability() {
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
}

void* ZNetworkReachability::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetworkReachability, ZObject>(this, name);
}

void ZNetworkReachability::postReachability(bool hasInternet) {
    ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
    ZRef<ZMutableDictionary> userInfo = ZMutableDictionary::dictionary();
    if (!center || !userInfo || userInfo->setBoolForKey(hasInternet, ZString::constant(kHasInternetKey).get()).failed())
        return;  // the process is ending or memory is short: nobody can be told
    center->postNotificationNameOnMainThread(ZString::constant(kNotificationName).get(), nullptr, userInfo.get());
}

void ZNetworkReachability::deliver(ZNotification* notification) {
    ZRef<ZObject> info = notification ? notification->userInfo() : nullptr;
    ZDictionary* userInfo = ZConformsTo<ZDictionary>(info.get());
    ZRef<ZNumber> value = userInfo ? userInfo->objectForKeyOfClass<ZNumber>(ZString::constant(kHasInternetKey).get())
                                   : nullptr;
    reachabilityObservers.fire(value && value->boolValue());
}
