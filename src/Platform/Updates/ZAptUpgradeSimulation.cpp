#include "Platform/Updates/ZAptUpgradeSimulation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

int64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A whole decimal number at the start of the text, moving past it; false
// without digits or beyond 32 bits.
bool takeNumber(const char*& p, uint64_t& out) {
    if (*p < '0' || *p > '9')
        return false;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Counts above 32 bits are no apt summary.
        if (value > UINT32_MAX)
            return false;
        ++p;
    }
    out = value;
    return true;
}

bool startsWith(const char* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text) {
        if (*text != *prefix)
            return false;
    }
    return true;
}

}  // namespace

bool ZAptUpgradeSimulation::installCount(const std::string& output, uint32_t& out) {
    uint64_t installs = 0;
    bool hasSummary = false;
    uint64_t upgraded = 0, newlyInstalled = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (startsWith(line.c_str(), "Inst ")) {
            ++installs;
            continue;
        }
        const char* p = line.c_str();
        uint64_t first = 0, second = 0;
        if (!hasSummary && takeNumber(p, first) && startsWith(p, " upgraded, ")) {
            p += sizeof " upgraded, " - 1;
            if (takeNumber(p, second) && startsWith(p, " newly installed, ")) {
                hasSummary = true;
                upgraded = first;
                newlyInstalled = second;
            }
        }
    }
    if (!hasSummary || installs != upgraded + newlyInstalled)
        return false;
    out = static_cast<uint32_t>(installs);
    return true;
}

ZResult ZAptUpgradeSimulation::run(const std::string& aptRoot, std::string& output) {
    output.clear();
    std::vector<std::string> arguments = {kAptGet, "-s", "-o", "Debug::NoLocking=1"};
    if (!aptRoot.empty()) {
        arguments.push_back("-o");
        arguments.push_back("Dir=" + aptRoot);
    }
    arguments.push_back("upgrade");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char locale[] = "LC_ALL=C";
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* environment[] = {locale, path, nullptr};

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return kZErrFail;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, kAptGet, &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return kZErrFail;
    }

    ZResult result = kZOK;
    const int64_t deadline = monotonicMicroseconds() + int64_t{kTimeoutMilliseconds} * 1000;
    char chunk[65536];
    for (;;) {
        const int64_t left = deadline - monotonicMicroseconds();
        if (left <= 0) {
            result = kZErrTimeout;
            break;
        }
        pollfd ready = {pipeEnds[0], POLLIN, 0};
        // Rounded up, so that the wait does not end before the deadline.
        const int polled = poll(&ready, 1, static_cast<int>((left + 999) / 1000));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            continue;  // the deadline check above ends the wait
        const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() + static_cast<size_t>(n) > kOutputLimit) {
            result = kZErrOverflow;
            break;
        }
        output.append(chunk, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    if (result.failed())
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.ok() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        result = kZErrFail;
    if (result.failed())
        output.clear();
    return result;
}
