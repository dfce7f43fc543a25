// ZCPUInfo: facts about the processor the program runs on. The platform back
// end is registered with the class registry under "ZCPUInfo"; sharedInfo
// hands out the process's one instance. Immutable after construction.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

// Architecture codes.
inline constexpr int32_t kZCPUArchitectureX86 = 1;
inline constexpr int32_t kZCPUArchitectureX86_64 = 2;
inline constexpr int32_t kZCPUArchitectureARM = 3;
inline constexpr int32_t kZCPUArchitectureARM64 = 4;
inline constexpr int32_t kZCPUArchitecture68k = 5;

// "x86", "x86_64", "ARM", "ARM64", "68k", or "Unknown" for any other code.
const char* ZCPUArchitectureName(int32_t architecture);

// Feature-word bits, as the queries below read them.
inline constexpr uint32_t kZCPUFeatureMMX = 1u << 0;
inline constexpr uint32_t kZCPUFeatureSSE = 1u << 1;
inline constexpr uint32_t kZCPUFeatureSSE3 = 1u << 2;
inline constexpr uint32_t kZCPUFeatureSSE2 = 1u << 3;
inline constexpr uint32_t kZCPUFeatureSSSE3 = 1u << 4;
inline constexpr uint32_t kZCPUFeatureSSE41 = 1u << 5;

class ZCPUInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process-wide instance, or null when no back end is registered.
    static ZRef<ZCPUInfo> sharedInfo();

    void* conformsTo(ZClassName name) override;

    virtual int32_t architecture() const = 0;
    // ZCPUArchitectureName of architecture, as a new string.
    virtual ZRef<ZString> architectureName() const;
    virtual bool hasMMX() const = 0;
    virtual bool hasSSE3() const = 0;
    virtual bool hasSSE2() const = 0;
    virtual bool hasSSE() const = 0;
    virtual bool hasSSSE3() const = 0;
    virtual bool hasSSE41() const = 0;
    // Four places kept for features no code asks about; they answer false.
    virtual bool hasReservedFeature1() const { return false; }
    virtual bool hasReservedFeature2() const { return false; }
    virtual bool hasReservedFeature3() const { return false; }
    virtual bool hasReservedFeature4() const { return false; }

protected:
    ZCPUInfo() = default;
    ~ZCPUInfo() override = default;
};
