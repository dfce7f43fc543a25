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
