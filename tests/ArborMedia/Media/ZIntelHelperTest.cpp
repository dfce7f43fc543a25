#include "ArborMedia/Media/ZIntelHelper.h"

#include <gtest/gtest.h>

#include <vector>

#include "ArborMedia/MediaRuntime/ZIntelMediaSDK.h"

namespace {

// Answers for each of the four devices.
struct Device {
    int32_t initStatus = 0;
    uint16_t major = 1, minor = 35;
    int32_t platformStatus = 0;
    int32_t codeName = 0;
};

class SDKDouble : public ZIntelMediaSDK {
public:
    explicit SDKDouble(std::vector<Device> devices) : devices(std::move(devices)) { this->devices.resize(4); }
    std::vector<Device> devices;
    std::vector<int32_t> implementations;
    int32_t openSessions = 0;

    int32_t initEx(int32_t implementation, uint16_t major, uint16_t minor, Session* out) override {
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 0);
        const size_t index = implementations.size();
        implementations.push_back(implementation);
        if (devices[index].initStatus != 0)
            return devices[index].initStatus;
        ++openSessions;
        *out = &devices[index];
        return 0;
    }
    int32_t queryVersion(Session session, uint16_t* outMajor, uint16_t* outMinor) override {
        *outMajor = static_cast<Device*>(session)->major;
        *outMinor = static_cast<Device*>(session)->minor;
        return 0;
    }
    int32_t queryPlatform(Session session, int32_t* outCodeName) override {
        *outCodeName = static_cast<Device*>(session)->codeName;
        return static_cast<Device*>(session)->platformStatus;
    }
    void close(Session) override { --openSessions; }
};

TEST(ZIntelHelperTest, TheSmallestLimitOfTheDevices) {
    constexpr int32_t kFailed = -3, kIvyBridge = 2, kSandyBridge = 1, kSkylake = 9;
    struct Case {
        const char* what;
        std::vector<Device> devices;
        int64_t expected;
    } cases[] = {
        {"Ivy Bridge and Skylake", {{0, 1, 35, 0, kIvyBridge}, {0, 1, 35, 0, kSkylake}}, 14400},
        {"Skylake alone", {{0, 1, 19, 0, kSkylake}}, 65536},
        {"Sandy Bridge after failed devices", {{kFailed}, {kFailed}, {0, 1, 35, 0, kSandyBridge}}, 14400},
        {"API 1.18 is too old", {{0, 1, 18, 0, kSkylake}}, 0},
        {"API 0.x is too old", {{0, 0, 40, 0, kSkylake}}, 0},
        {"unknown platform", {{0, 1, 35, 0, 0}}, 0},
        {"platform query fails", {{0, 1, 35, kFailed, kSkylake}}, 0},
        {"no device", {{kFailed}, {kFailed}, {kFailed}, {kFailed}}, 0},
    };
    for (Case& c : cases) {
        ZRef<SDKDouble> sdk(new SDKDouble(c.devices));
        EXPECT_EQ(ZIntelHelper::create(sdk.get())->macroblocks(), c.expected) << c.what;
        EXPECT_EQ(sdk->implementations, (std::vector<int32_t>{0x302, 0x305, 0x306, 0x307})) << c.what;
        EXPECT_EQ(sdk->openSessions, 0) << c.what << ": every session closed";
    }
}

TEST(ZIntelHelperTest, TheRealDispatcherFindsNoDeviceHere) {
    EXPECT_EQ(ZIntelHelper::create()->macroblocks(), 0);
}

}  // namespace
