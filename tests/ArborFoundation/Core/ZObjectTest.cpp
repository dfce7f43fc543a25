#include "ArborFoundation/Core/ZObject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MProbeInterface : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual int answer() = 0;
};
Z_DEFINE_CLASS_NAME(MProbeInterface);

// Records its own retains, releases and destruction in a shared log.
class ZProbe : public ZObject, public MProbeInterface {
    Z_DECLARE_CLASS();

public:
    explicit ZProbe(std::string* log) : m_log(log) {}
    int answer() override { return 42; }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZProbe*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MProbeInterface::kClassName)
            return static_cast<MProbeInterface*>(this);
        return nullptr;
    }
    void destroy() override {
        *m_log += "destroy ";
        ZObject::destroy();
    }

protected:
    ~ZProbe() override = default;

private:
    std::string* m_log;
};
Z_DEFINE_CLASS_NAME(ZProbe);

TEST(ZObjectTest, CountStartsAtZeroAndLastReleaseDestroys) {
    std::string log;
    ZProbe* raw = new ZProbe(&log);
    EXPECT_EQ(raw->retainCount(), 0);
    {
        ZRef<ZProbe> a(raw);
        EXPECT_EQ(raw->retainCount(), 1);
        ZRef<ZProbe> b = a;
        EXPECT_EQ(raw->retainCount(), 2);
        ZRef<ZProbe> c = std::move(b);
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(raw->retainCount(), 2);
        c = nullptr;
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(log, "destroy ");
}

TEST(ZObjectTest, InterfacesAreReachedThroughConformsToByAddress) {
    std::string log;
    ZRef<ZProbe> probe(new ZProbe(&log));
    MProbeInterface* m = ZConformsTo<MProbeInterface>(probe);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->answer(), 42);
    EXPECT_EQ(m->object(), probe.get());
    EXPECT_EQ(ZConformsTo<ZObject>(m), probe.get());
    EXPECT_EQ(ZConformsTo<MObject>(probe), static_cast<MObject*>(probe.get()));

    // Equal text at another address is a different name.
    std::string copy = "MProbeInterface";
    EXPECT_EQ(probe->conformsTo(copy.c_str()), nullptr);

    // A reference held through the interface keeps the object alive.
    ZRef<MProbeInterface> viaInterface(m);
    EXPECT_EQ(probe->retainCount(), 2);
    probe = nullptr;
    EXPECT_EQ(log, "");
    viaInterface = nullptr;
    EXPECT_EQ(log, "destroy ");
}

TEST(ZObjectTest, DefaultsCompareByIdentity) {
    std::string log;
    ZRef<ZProbe> a(new ZProbe(&log));
    ZRef<ZProbe> b(new ZProbe(&log));
    EXPECT_TRUE(ZObjectsEqual(a.get(), a.get()));
    EXPECT_FALSE(ZObjectsEqual(a.get(), b.get()));
    EXPECT_FALSE(ZObjectsEqual(a.get(), nullptr));
    EXPECT_TRUE(ZObjectsEqual(nullptr, nullptr));
    EXPECT_EQ(a->hash(), reinterpret_cast<uintptr_t>(a.get()));
    EXPECT_TRUE(a->copy().isNull());
    EXPECT_TRUE(a->mutableCopy().isNull());
    EXPECT_STREQ(a->className(), "ZProbe");
    EXPECT_EQ(a->className(), ZProbe::kClassName);
}

}  // namespace

namespace {

class MChainFirst : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual int first() = 0;
};
Z_DEFINE_CLASS_NAME(MChainFirst);

class MChainSecond : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual int second() = 0;
};
Z_DEFINE_CLASS_NAME(MChainSecond);

// A base that, besides its own name, answers one chosen name with a marker,
// so that a test sees whose answer the chain returned.
class ZChainBase : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == m_claimedName)
            return &s_marker;
        return ZConformsToChain<ZChainBase, ZObject>(this, name);
    }
    ZClassName m_claimedName = nullptr;
    static int s_marker;
};
Z_DEFINE_CLASS_NAME(ZChainBase);
int ZChainBase::s_marker = 0;

class ZChainDerived : public ZChainBase, public MChainFirst, public MChainSecond {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<ZChainDerived, ZChainBase, MChainFirst, MChainSecond>(this, name);
    }
    int first() override { return 1; }
    int second() override { return 2; }
};
Z_DEFINE_CLASS_NAME(ZChainDerived);

}  // namespace

// The chain answers the class's name first, then whatever the base answers,
// then the interfaces, each with its own subobject.
TEST(ZObjectTest, ConformsToChainKeepsItsLookupOrder) {
    ZRef<ZChainDerived> object(new ZChainDerived);
    ZChainDerived* derived = object.get();
    void* const marker = &ZChainBase::s_marker;
    const std::string unknown = "ZChainDerived";  // equal text, another address
    struct Case {
        const char* name;
        ZClassName asked;
        ZClassName claimedByBase;
        void* expected;
    };
    const Case cases[] = {
        {"own name", ZChainDerived::kClassName, nullptr, derived},
        {"own name before the base", ZChainDerived::kClassName, ZChainDerived::kClassName, derived},
        {"base's name", ZChainBase::kClassName, nullptr, static_cast<ZChainBase*>(derived)},
        {"base's base", ZObject::kClassName, nullptr, static_cast<ZObject*>(derived)},
        {"first interface", MChainFirst::kClassName, nullptr, static_cast<MChainFirst*>(derived)},
        {"second interface", MChainSecond::kClassName, nullptr, static_cast<MChainSecond*>(derived)},
        {"base before the interfaces", MChainSecond::kClassName, MChainSecond::kClassName, marker},
        {"unknown", unknown.c_str(), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        derived->m_claimedName = c.claimedByBase;
        EXPECT_EQ(derived->conformsTo(c.asked), c.expected);
    }
    derived->m_claimedName = nullptr;
    EXPECT_EQ(ZConformsTo<MChainSecond>(object)->second(), 2);
    EXPECT_NE(static_cast<void*>(ZConformsTo<MChainFirst>(object)),
              static_cast<void*>(ZConformsTo<MChainSecond>(object)));
}
