// ZCrashLogLines: a copy of the shared logger's in-memory log that a crash
// handler can read. The logger's memory output keeps its lines as objects
// under a lock, which a signal handler may not touch; the same lines also go,
// as UTF-8, into this fixed ring of bytes, which copyTo reads with no lock and
// no allocation.
//
// Threads: reset and appendLine are called by one writer at a time (the
// logger holds its lock); copyTo may run at any moment on any thread, also
// inside a signal handler. A line written while copyTo reads may come out
// torn; nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>

class ZCrashText;

class ZCrashLogLines {
public:
    static constexpr size_t kCapacityBytes = 256u << 10;
    static constexpr uint64_t kMaxLines = 1024;

    // Forgets every line and keeps the last limit lines from now on (at most
    // kMaxLines); 0: no in-memory log.
    static void reset(uint64_t limit);
    // Appends one line (without its line feed); a line longer than the ring
    // keeps its start.
    static void appendLine(const char* utf8, size_t length);

    // Whether there is an in-memory log.
    static bool isKept();
    // Appends the lines kept, oldest first, each followed by a line feed; the
    // oldest are left out when they no longer fit the ring. Async-signal-safe.
    static void copyTo(ZCrashText& out);
};
