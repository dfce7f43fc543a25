// Which system call another thread of this process is blocked in, read from
// /proc, so a test can act once that thread really waits instead of sleeping
// and hoping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// The number of the system call the thread is blocked in; -1 when it runs or
// /proc does not say.
inline long ZBlockedSystemCall(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    long number = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &number) != 1)
            number = -1;
        std::fclose(f);
    }
    return number;
}

// Waits, up to the bound, until the thread sits in the system call.
inline bool ZWaitUntilBlockedIn(pid_t tid, long call, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ZBlockedSystemCall(tid) == call)
            return true;
        std::this_thread::yield();
    }
    return false;
}
