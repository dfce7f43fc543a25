#include "ArborFoundation/Core/ZObject.h"

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(MObject);
Z_DEFINE_CLASS_NAME(ZObject);

bool ZObject::isEqual(const ZObject* other) const { return other == this; }

uint64_t ZObject::hash() const { return reinterpret_cast<uintptr_t>(this); }

ZRef<ZString> ZObject::description() const { return ZString::stringWithUTF8String(className()); }

ZRef<ZObject> ZObject::copy() const { return nullptr; }

ZRef<ZObject> ZObject::mutableCopy() const { return nullptr; }

void* ZObject::conformsTo(ZClassName name) {
    if (name == ZObject::kClassName)
        return static_cast<ZObject*>(this);
    if (name == MObject::kClassName)
        return static_cast<MObject*>(this);
    return nullptr;
}

void ZObject::destroy() { delete this; }

bool ZObjectsEqual(const MObject* a, const MObject* b) {
    if (!a || !b)
        return a == b;
    return a->isEqual(const_cast<MObject*>(b)->object());
}
