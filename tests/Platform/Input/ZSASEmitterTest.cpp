#include "Platform/Input/ZSASEmitter.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZDebugCapture.h"

namespace {

// A private registry and the log at debug level for one test.
class ZSASEmitterTest : public ::testing::Test {
protected:
    ZSASEmitterTest() : m_level(ZDebugLevel()) { ZDebugSetLevel(3); }
    ~ZSASEmitterTest() override { ZDebugSetLevel(m_level); }

    static ZResult setPolicy(MObject* value) {
        return ZFileManagerRegistry::manager()->setValueAtPath(
            value, ZString::stringWithUTF8String(ZSASEmitter::kSoftwareSASGenerationPath).get());
    }
    static ZRef<ZObject> policy() {
        return ZFileManagerRegistry::manager()->valueAtPath(
            ZString::stringWithUTF8String(ZSASEmitter::kSoftwareSASGenerationPath).get());
    }

    int32_t m_level;
    ZRegistryTestRoots m_roots;
    ZDebugCapture m_log;
};

TEST_F(ZSASEmitterTest, PolicyValuesDecideWhetherServicesMayGenerateTheSequence) {
    const struct {
        int64_t value;
        bool allowed;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(setPolicy(ZNumber::numberWithUnsignedInt(static_cast<uint32_t>(c.value)).get()), kZOK);
        EXPECT_EQ(ZSASEmitter::isServiceSASAllowed(), c.allowed) << c.value;
        EXPECT_EQ(m_log.count("SAS policy value is [" + std::to_string(c.value) + "]."), 1u) << m_log.text();
    }
    EXPECT_EQ(m_log.count("SAS policy either disabled or not configured."), 0u);
}

TEST_F(ZSASEmitterTest, AMissingOrNonNumericPolicyAllows) {
    EXPECT_EQ(policy(), nullptr);
    EXPECT_TRUE(ZSASEmitter::isServiceSASAllowed());
    ASSERT_EQ(setPolicy(ZString::constant("2").get()), kZOK);
    EXPECT_TRUE(ZSASEmitter::isServiceSASAllowed());
    EXPECT_EQ(m_log.count("SAS policy either disabled or not configured."), 2u) << m_log.text();
}

TEST_F(ZSASEmitterTest, EnablingWritesTwo) {
    ASSERT_EQ(setPolicy(ZNumber::numberWithUnsignedInt(1).get()), kZOK);
    EXPECT_FALSE(ZSASEmitter::isServiceSASAllowed());
    EXPECT_EQ(ZSASEmitter::enableServiceSAS(), kZOK);
    ZNumber* written = ZConformsTo<ZNumber>(policy());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->unsignedIntValue(), 2u);
    EXPECT_TRUE(ZSASEmitter::isServiceSASAllowed());
    EXPECT_EQ(m_log.count("enabling SAS."), 1u);
    EXPECT_EQ(m_log.count("failed to enable SAS"), 0u);
}

TEST_F(ZSASEmitterTest, SendingWithoutTheSystemLibraryFailsAndIsCounted) {
    uint64_t before = ZSASEmitter::sentSASCount();
    EXPECT_EQ(ZSASEmitter::sendSAS(), kZErrFail);
    EXPECT_EQ(ZSASEmitter::sendSAS(), kZErrFail);
    EXPECT_EQ(ZSASEmitter::sentSASCount(), before + 2);
    EXPECT_EQ(m_log.count("failed to load sas.dll."), 2u) << m_log.text();
}

}  // namespace
