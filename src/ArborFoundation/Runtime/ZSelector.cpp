#include "ArborFoundation/Runtime/ZSelector.h"

Z_DEFINE_CLASS_NAME(ZSelectorBase);
Z_DEFINE_CLASS_NAME(ZSelector);
Z_DEFINE_CLASS_NAME(ZSelectorWithTarget);

ZSelectorBase::ZSelectorBase(ZObject* target, void* callTarget, const Callable& callable, ZSelectorArg bound)
    : m_target(target), m_callTarget(callTarget), m_callable(callable), m_bound(bound) {
    ZRetain(m_bound.object());
}

ZSelectorBase::~ZSelectorBase() {
    // ZRelease works through any interface pointer the object was bound as.
    ZRelease(m_bound.object());
}

void* ZSelectorBase::conformsTo(ZClassName name) { return ZConformsToChain<ZSelectorBase, ZObject>(this, name); }

bool ZSelectorBase::hasTarget(const MObject* object) const {
    ZObject* other = object ? const_cast<MObject*>(object)->object() : nullptr;
    return other == m_target;
}

void ZSelectorBase::retainTarget() const { ZRetain(m_target); }

void ZSelectorBase::releaseTarget() const { ZRelease(m_target); }

int64_t ZSelectorBase::perform(std::span<const ZSelectorArg> arguments) const {
    const ZSelectorArg* bound = m_bound.kind() == ZSelectorArg::Kind::kNone ? nullptr : &m_bound;
    return m_callable.invoke(m_callable.storage, m_callTarget, bound, arguments);
}

ZRef<ZSelector> ZSelectorBase::bind(ZSelectorArg argument) const {
    // One bound argument at most.
    if (m_bound.kind() != ZSelectorArg::Kind::kNone)
        return nullptr;
    return ZRef<ZSelector>(new ZSelectorWithTarget(m_target, m_callTarget, m_callable, argument));
}

void* ZSelector::conformsTo(ZClassName name) { return ZConformsToChain<ZSelector, ZSelectorBase>(this, name); }

void* ZSelectorWithTarget::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSelectorWithTarget, ZSelector>(this, name);
}
