// ZCPUInfoLinux: the processor facts of this build and machine. The
// architecture is the one the program was compiled for; the feature word
// comes from cpuid on x86 processors and from the "flags" line of
// /proc/cpuinfo elsewhere. Registered as the implementation of "ZCPUInfo".
#pragma once

#include <cstdint>

#include "ArborFoundation/System/ZCPUInfo.h"

class ZCPUInfoLinux : public ZCPUInfo {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // The feature bits named by the x86 flag words of a /proc/cpuinfo text
    // ("mmx", "sse", "sse2", "pni" for SSE3, "ssse3", "sse4_1"), read from its
    // first "flags" line; 0 when there is none.
    static uint32_t featuresFromCPUInfoText(const char* text);
    // The feature bits cpuid reports; false where there is no cpuid.
    static bool featuresFromCPUID(uint32_t* features);

    void* conformsTo(ZClassName name) override;

    int32_t architecture() const override;
    bool hasMMX() const override { return (m_features & kZCPUFeatureMMX) != 0; }
    bool hasSSE3() const override { return (m_features & kZCPUFeatureSSE3) != 0; }
    bool hasSSE2() const override { return (m_features & kZCPUFeatureSSE2) != 0; }
    bool hasSSE() const override { return (m_features & kZCPUFeatureSSE) != 0; }
    bool hasSSSE3() const override { return (m_features & kZCPUFeatureSSSE3) != 0; }
    bool hasSSE41() const override { return (m_features & kZCPUFeatureSSE41) != 0; }

    uint32_t features() const { return m_features; }

protected:
    ZCPUInfoLinux();
    ~ZCPUInfoLinux() override = default;

private:
    uint32_t m_features = 0;
};
