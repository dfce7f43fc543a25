#include "ArborFoundation/Crash/ZCrashLogLines.h"

#include <algorithm>
#include <atomic>

#include "ArborFoundation/Crash/ZCrashText.h"

namespace {

// Positions count every byte and line ever written since the last reset; a
// byte lives at its position modulo the capacity.
char s_bytes[ZCrashLogLines::kCapacityBytes];
std::atomic<uint64_t> s_lineStarts[ZCrashLogLines::kMaxLines];
std::atomic<uint64_t> s_end{0};
std::atomic<uint64_t> s_lineCount{0};
std::atomic<uint64_t> s_limit{0};

}  // namespace

void ZCrashLogLines::reset(uint64_t limit) {
    s_limit.store(0, std::memory_order_release);
    s_lineCount.store(0, std::memory_order_release);
    s_end.store(0, std::memory_order_release);
    s_limit.store(std::min(limit, kMaxLines), std::memory_order_release);
}

void ZCrashLogLines::appendLine(const char* utf8, size_t length) {
    if (s_limit.load(std::memory_order_relaxed) == 0)
        return;
    length = std::min(length, kCapacityBytes - 1);
    const uint64_t start = s_end.load(std::memory_order_relaxed);
    for (size_t i = 0; i < length;) {
        const size_t at = (start + i) % kCapacityBytes;
        const size_t piece = std::min(length - i, kCapacityBytes - at);
        std::copy_n(utf8 + i, piece, s_bytes + at);
        i += piece;
    }
    s_bytes[(start + length) % kCapacityBytes] = '\n';
    const uint64_t count = s_lineCount.load(std::memory_order_relaxed);
    s_lineStarts[count % kMaxLines].store(start, std::memory_order_relaxed);
    s_end.store(start + length + 1, std::memory_order_release);
    s_lineCount.store(count + 1, std::memory_order_release);
}

bool ZCrashLogLines::isKept() { return s_limit.load(std::memory_order_acquire) > 0; }

void ZCrashLogLines::copyTo(ZCrashText& out) {
    const uint64_t count = s_lineCount.load(std::memory_order_acquire);
    const uint64_t end = s_end.load(std::memory_order_acquire);
    const uint64_t kept = std::min(count, s_limit.load(std::memory_order_acquire));
    if (kept == 0)
        return;
    // The oldest kept line that was not written over.
    uint64_t start = end;
    for (uint64_t line = count - kept; line < count; ++line) {
        const uint64_t at = s_lineStarts[line % kMaxLines].load(std::memory_order_relaxed);
        if (at <= end && end - at <= kCapacityBytes) {
            start = at;
            break;
        }
    }
    while (start < end) {
        const size_t at = start % kCapacityBytes;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(end - start, kCapacityBytes - at));
        out.append(s_bytes + at, piece);
        start += piece;
    }
}
