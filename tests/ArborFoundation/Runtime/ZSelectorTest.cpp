#include "ArborFoundation/Runtime/ZSelector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class MGreeter : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual int greet() = 0;
};
Z_DEFINE_CLASS_NAME(MGreeter);

// A target and argument object that records calls and its own destruction.
// Two probes with the same value are equal but not identical.
class ZProbe : public ZObject, public MGreeter {
    Z_DECLARE_CLASS();

public:
    ZProbe(std::string* log, const char* name, int value = 0) : m_log(log), m_name(name), m_value(value) {}

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZProbe*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MGreeter::kClassName)
            return static_cast<MGreeter*>(this);
        return nullptr;
    }
    bool isEqual(const ZObject* other) const override {
        auto* probe = ZConformsTo<ZProbe>(const_cast<ZObject*>(other));
        return probe && probe->m_value == m_value;
    }
    void destroy() override {
        *m_log += std::string("destroy ") + m_name + " ";
        ZObject::destroy();
    }
    int greet() override { return m_value; }

    // Member functions of the shapes selectors call.
    void ping() { *m_log += std::string("ping ") + m_name + " "; }
    int64_t pingAndAnswer() const {
        *m_log += std::string("answer ") + m_name + " ";
        return -42;
    }
    ZResult withObjectAndValue(ZProbe* object, int32_t value) {
        *m_log += std::string("with ") + (object ? object->m_name : "null") + " " + std::to_string(value) + " ";
        return ZResult(value);
    }
    // Records the reference count the callee sees for its own reference.
    bool takeRef(ZRef<ZProbe> object) {
        *m_log += "ref " + (object ? std::to_string(object->retainCount()) : std::string("null")) + " ";
        return object != nullptr;
    }
    void takeInterface(MGreeter* greeter, bool flag) {
        *m_log += "greeter " + (greeter ? std::to_string(greeter->greet()) : std::string("null")) +
                  (flag ? " yes " : " no ");
    }

    const char* name() const { return m_name; }

protected:
    ~ZProbe() override = default;

private:
    std::string* m_log;
    const char* m_name;
    int m_value;
};
Z_DEFINE_CLASS_NAME(ZProbe);

int64_t addValues(ZProbe* target, int32_t a, int64_t b) { return (target ? target->greet() : 0) + a + b; }

class ZSelectorTest : public ::testing::Test {
protected:
    std::string m_log;
    ZRef<ZProbe> m_target{new ZProbe(&m_log, "target", 7)};
    ZRef<ZProbe> m_other{new ZProbe(&m_log, "other", 3)};
};

TEST_F(ZSelectorTest, PerformCallsEachKindOfCallableWithBoundThenGivenArguments) {
    struct Case {
        const char* name;
        ZRef<ZSelector> selector;
        std::vector<ZSelectorArg> args;
        int64_t result;
        const char* log;
    };
    ZProbe* target = m_target.get();
    ZProbe* other = m_other.get();
    Case cases[] = {
        {"function", ZSelector::create(target, &addValues), {5, int64_t(1) << 40}, 7 + 5 + (int64_t(1) << 40), ""},
        {"function without target", ZSelector::create(static_cast<ZProbe*>(nullptr), &addValues), {1, 2}, 3, ""},
        {"method", ZSelector::createWithMethod(target, &ZProbe::ping), {}, 0, "ping target "},
        {"const method", ZSelector::createWithMethod(target, &ZProbe::pingAndAnswer), {}, -42, "answer target "},
        {"method with arguments", ZSelector::createWithMethod(target, &ZProbe::withObjectAndValue), {other, -9},
         -9, "with other -9 "},
        {"bound object first", ZSelector::createWithMethod(target, &ZProbe::withObjectAndValue)->bind(other), {12},
         12, "with other 12 "},
        {"bound value", ZSelector::create(target, &addValues)->bind(5), {10}, 7 + 5 + 10, ""},
        {"bound object as interface", ZSelector::createWithMethod(target, &ZProbe::takeInterface)->bind(other),
         {true}, 0, "greeter 3 yes "},
        {"event callback", ZSelector::createEventCallback(target, &ZProbe::takeInterface), {target, 0}, 0,
         "greeter 7 no "},
        {"completion callback", ZSelector::createCompletionCallback(target, &ZProbe::withObjectAndValue),
         {nullptr, ZResult(kZErrEOF)}, kZErrEOF, "with null -103 "},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.selector);
        m_log.clear();
        EXPECT_EQ(c.selector->perform(std::span<const ZSelectorArg>(c.args)), c.result);
        EXPECT_EQ(m_log, c.log);
    }
}

TEST_F(ZSelectorTest, ArgumentsThatDoNotFitArriveAsNullOrZero) {
    ZRef<ZSelector> selector = ZSelector::createWithMethod(m_target.get(), &ZProbe::withObjectAndValue);
    struct Case {
        const char* name;
        std::vector<ZSelectorArg> args;
        const char* log;
    };
    ZRef<ZSelector> notAProbe = ZSelector::createWithMethod(m_target.get(), &ZProbe::ping);
    Case cases[] = {
        {"none given", {}, "with null 0 "},
        {"one missing", {m_other}, "with other 0 "},
        {"kinds swapped", {5, m_other}, "with null 0 "},
        {"object of another class", {notAProbe, 1}, "with null 1 "},
        {"extra ignored", {m_other, 2, 3, m_target}, "with other 2 "},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        selector->perform(std::span<const ZSelectorArg>(c.args));
        EXPECT_EQ(m_log, c.log);
    }
}

TEST_F(ZSelectorTest, ReferenceParameterGetsItsOwnReference) {
    ZRef<ZSelector> selector = ZSelector::createWithMethod(m_target.get(), &ZProbe::takeRef);
    ASSERT_EQ(m_other->retainCount(), 1);
    EXPECT_EQ(selector->perform(m_other), 1);
    EXPECT_EQ(m_log, "ref 2 ");
    EXPECT_EQ(m_other->retainCount(), 1);
}

TEST_F(ZSelectorTest, ConformsToItsNamesOnly) {
    ZRef<ZSelector> selector = ZSelector::createWithMethod(m_target.get(), &ZProbe::ping);
    ZRef<ZSelectorBase> base = ZSelectorBase::createWithObjectMethod(m_target.get(), &ZProbe::takeRef);
    ASSERT_TRUE(base);
    struct Case {
        ZSelectorBase* object;
        ZClassName name;
        bool answers;
    };
    Case cases[] = {
        {selector.get(), ZSelectorWithTarget::kClassName, true},
        {selector.get(), ZSelector::kClassName, true},
        {selector.get(), ZSelectorBase::kClassName, true},
        {selector.get(), ZObject::kClassName, true},
        {base.get(), ZSelectorBase::kClassName, true},
        {base.get(), ZObject::kClassName, true},
        {base.get(), MObject::kClassName, true},
        {base.get(), ZSelector::kClassName, false},
        {base.get(), ZSelectorWithTarget::kClassName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object->conformsTo(c.name) != nullptr, c.answers);
    }
    EXPECT_STREQ(selector->className(), "ZSelectorWithTarget");
    EXPECT_STREQ(base->className(), "ZSelectorBase");
}

TEST_F(ZSelectorTest, HasTargetComparesIdentity) {
    ZRef<ZProbe> equal(new ZProbe(&m_log, "twin", 7));
    ASSERT_TRUE(equal->isEqual(m_target.get()));
    ZRef<ZSelector> selector = ZSelector::createWithMethod(m_target.get(), &ZProbe::ping);
    EXPECT_TRUE(selector->hasTarget(m_target.get()));
    EXPECT_TRUE(selector->hasTarget(ZConformsTo<MGreeter>(m_target)));
    EXPECT_FALSE(selector->hasTarget(equal.get()));
    EXPECT_FALSE(selector->hasTarget(nullptr));
}

TEST_F(ZSelectorTest, SelectorNeverOwnsItsTarget) {
    ZProbe* target = m_target.get();
    ZRef<ZSelector> selector = ZSelector::createWithMethod(target, &ZProbe::ping);
    EXPECT_EQ(target->retainCount(), 1);
    EXPECT_EQ(selector->retainCount(), 1);

    // A scheduler's hold keeps the target alive after everyone else let go;
    // its releaseTarget after the call destroys it.
    selector->retainTarget();
    m_target = nullptr;
    EXPECT_EQ(m_log, "");
    selector->perform();
    selector->releaseTarget();
    EXPECT_EQ(m_log, "ping target destroy target ");

    // Destroying the selector does not touch the (gone) target.
    selector = nullptr;
    EXPECT_EQ(m_log, "ping target destroy target ");
}

TEST_F(ZSelectorTest, BoundObjectLivesAsLongAsTheSelector) {
    ZRef<ZSelectorBase> base = ZSelectorBase::createWithObjectMethod(m_target.get(), &ZProbe::takeRef);
    // Bound through an interface pointer: retained and released through it.
    ZRef<ZSelector> bound = base->bind(ZConformsTo<MGreeter>(m_other));
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->hasTarget(m_target.get()));
    EXPECT_EQ(m_other->retainCount(), 2);
    base = nullptr;
    m_other = nullptr;
    EXPECT_EQ(m_log, "");
    EXPECT_EQ(bound->perform(), 1);
    EXPECT_EQ(m_log, "ref 2 ");
    bound = nullptr;
    EXPECT_EQ(m_log, "ref 2 destroy other ");
}

TEST_F(ZSelectorTest, BindKeepsOneBoundArgumentAtMost) {
    ZRef<ZSelector> selector = ZSelector::createWithMethod(m_target.get(), &ZProbe::withObjectAndValue);
    ZRef<ZSelector> once = selector->bind(m_other);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->boundArgument().object(), static_cast<MObject*>(m_other.get()));
    EXPECT_TRUE(once->bind(5).isNull());
    EXPECT_EQ(m_other->retainCount(), 2);
}

TEST_F(ZSelectorTest, CreatorsRefuseNullCallables) {
    EXPECT_TRUE(ZSelector::createWithMethod(static_cast<ZProbe*>(nullptr), &ZProbe::ping).isNull());
    EXPECT_TRUE(ZSelector::createWithMethod(m_target.get(), static_cast<void (ZProbe::*)()>(nullptr)).isNull());
    EXPECT_TRUE(ZSelector::create(m_target.get(), static_cast<int64_t (*)(ZProbe*, int32_t, int64_t)>(nullptr))
                    .isNull());
    EXPECT_TRUE(ZSelectorBase::createWithObjectMethod(static_cast<ZProbe*>(nullptr), &ZProbe::takeRef).isNull());
}

}  // namespace
