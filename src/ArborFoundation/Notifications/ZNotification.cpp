#include "ArborFoundation/Notifications/ZNotification.h"

#include <new>
#include <utility>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZNotification);

ZNotification::ZNotification(ZRef<ZString> name, ZRef<ZObject> object, ZRef<ZObject> userInfo)
    : m_name(std::move(name)), m_object(std::move(object)), m_userInfo(std::move(userInfo)) {}

ZNotification::~ZNotification() = default;

ZRef<ZNotification> ZNotification::notificationWithName(const ZString* name, MObject* object, MObject* userInfo) {
    if (!name)
        return nullptr;
    return ZRef<ZNotification>(new ZNotification(
        ZRef<ZString>(const_cast<ZString*>(name)), ZRef<ZObject>(object ? object->object() : nullptr),
        ZRef<ZObject>(userInfo ? userInfo->object() : nullptr)));
}

void* ZNotification::conformsTo(ZClassName name) { return ZConformsToChain<ZNotification, ZObject>(this, name); }

ZRef<ZString> ZNotification::name() const { return m_name; }

ZRef<ZObject> ZNotification::notificationObject() const { return m_object; }

ZRef<ZObject> ZNotification::userInfo() const { return m_userInfo; }
