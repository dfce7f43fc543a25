#include "Platform/CPU/ZCPUInfoLinux.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZCPUInfoLinux);
Z_REGISTER_IMPLEMENTATION(ZCPUInfoLinux, ZCPUInfo, &ZCPUInfoLinux::create, 1);

namespace {
// The whole of /proc/cpuinfo (a few kB per processor), or empty.
std::string readCPUInfo() {
    std::string text;
    FILE* file = std::fopen("/proc/cpuinfo", "re");
    if (!file)
        return text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}
}  // namespace

ZRef<ZObject> ZCPUInfoLinux::create() { return ZRef<ZObject>(new ZCPUInfoLinux()); }

ZCPUInfoLinux::ZCPUInfoLinux() {
    if (!featuresFromCPUID(&m_features))
        m_features = featuresFromCPUInfoText(readCPUInfo().c_str());
}

uint32_t ZCPUInfoLinux::featuresFromCPUInfoText(const char* text) {
    if (!text)
        return 0;
    // The first line that starts with "flags", then its words after ':'.
    const char* line = text;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (length >= 5 && std::strncmp(line, "flags", 5) == 0) {
            const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
            if (!colon)
                return 0;
            static const struct {
                const char* word;
                uint32_t bit;
            } kFlags[] = {{"mmx", kZCPUFeatureMMX},     {"sse", kZCPUFeatureSSE},     {"sse2", kZCPUFeatureSSE2},
                          {"pni", kZCPUFeatureSSE3},    {"ssse3", kZCPUFeatureSSSE3}, {"sse4_1", kZCPUFeatureSSE41}};
            uint32_t features = 0;
            const char* p = colon + 1;
            const char* lineEnd = line + length;
            while (p < lineEnd) {
                while (p < lineEnd && (*p == ' ' || *p == '\t'))
                    ++p;
                const char* wordStart = p;
                while (p < lineEnd && *p != ' ' && *p != '\t')
                    ++p;
                const size_t wordLength = static_cast<size_t>(p - wordStart);
                for (const auto& flag : kFlags) {
                    if (wordLength == std::strlen(flag.word) && std::strncmp(wordStart, flag.word, wordLength) == 0)
                        features |= flag.bit;
                }
            }
            return features;
        }
        if (!end)
            break;
        line = end + 1;
    }
    return 0;
}

bool ZCPUInfoLinux::featuresFromCPUID(uint32_t* features) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    uint32_t bits = 0;
    if (edx & bit_MMX)
        bits |= kZCPUFeatureMMX;
    if (edx & bit_SSE)
        bits |= kZCPUFeatureSSE;
    if (edx & bit_SSE2)
        bits |= kZCPUFeatureSSE2;
    if (ecx & bit_SSE3)
        bits |= kZCPUFeatureSSE3;
    if (ecx & bit_SSSE3)
        bits |= kZCPUFeatureSSSE3;
    if (ecx & bit_SSE4_1)
        bits |= kZCPUFeatureSSE41;
    *features = bits;
    return true;
#else
    return false;
#endif
}

void* ZCPUInfoLinux::conformsTo(ZClassName name) { return ZConformsToChain<ZCPUInfoLinux, ZCPUInfo>(this, name); }

int32_t ZCPUInfoLinux::architecture() const {
#if defined(__x86_64__)
    return kZCPUArchitectureX86_64;
#elif defined(__i386__)
    return kZCPUArchitectureX86;
#elif defined(__aarch64__)
    return kZCPUArchitectureARM64;
#elif defined(__arm__)
    return kZCPUArchitectureARM;
#elif defined(__m68k__)
    return kZCPUArchitecture68k;
#else
    return 0;
#endif
}
