// ZNotification: one named event as the notification center hands it to its
// observers: the name, the object it is about and extra information.
//
// Immutable once made; any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZNotification : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new notification keeping the name, the object and the user info (the
    // last two may be null). Null for a null name or when memory is short.
    static ZRef<ZNotification> notificationWithName(const ZString* name, MObject* object, MObject* userInfo);

    void* conformsTo(ZClassName name) override;

    ZRef<ZString> name() const;
    // What the notification is about, or null. (Not named object(): every
    // object already answers object() with itself.)
    ZRef<ZObject> notificationObject() const;
    // Extra information, or null.
    ZRef<ZObject> userInfo() const;

    // Borrowed forms, valid while the notification lives.
    const ZString* nameUnretained() const { return m_name.get(); }
    const ZObject* objectUnretained() const { return m_object.get(); }

protected:
    ZNotification(ZRef<ZString> name, ZRef<ZObject> object, ZRef<ZObject> userInfo);
    ~ZNotification() override;

private:
    const ZRef<ZString> m_name;
    const ZRef<ZObject> m_object;
    const ZRef<ZObject> m_userInfo;
};
