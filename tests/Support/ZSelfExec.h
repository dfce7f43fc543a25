// Runs this test program again in a child process, in a role: the child gets
// the environment variable kZTestRoleVariable set to the role and runs only
// the tests of the filter given, which look at the variable and act the part
// (a second instance of the program, a program that shuts down, ...). Unlike
// a plain fork, the child is a fresh process: its registry, threads and
// static objects are its own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

inline constexpr const char kZTestRoleVariable[] = "TELVANE_TEST_ROLE";

// The role this process was started in, or "" when it was not.
inline std::string ZTestRole() {
    const char* role = std::getenv(kZTestRoleVariable);
    return role ? role : "";
}

struct ZSelfChild {
    pid_t pid = -1;
    int input = -1;   // the child's standard input (write end), or -1
    int output = -1;  // the child's standard output (read end), or -1
};

// Starts /proc/self/exe with "--gtest_filter=<filter>", the role and the
// extra variables (name, value; an empty value removes the variable). With
// pipes, the child's standard input and output are pipes to the parent;
// otherwise standard output goes to /dev/null.
inline bool ZStartSelf(const std::string& filter, const std::string& role,
                       const std::vector<std::pair<std::string, std::string>>& variables, bool pipes,
                       ZSelfChild& child) {
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> environment;
    auto overridden = [&](const char* entry) {
        if (std::strncmp(entry, kZTestRoleVariable, std::strlen(kZTestRoleVariable)) == 0 &&
            entry[std::strlen(kZTestRoleVariable)] == '=')
            return true;
        for (const auto& [name, value] : variables) {
            if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
                return true;
        }
        return false;
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!overridden(*entry))
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kZTestRoleVariable) + "=" + role);
    for (const auto& [name, value] : variables) {
        if (!value.empty())
            environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filterArgument = "--gtest_filter=" + filter;
    char program[] = "/proc/self/exe";
    char* argv[] = {program, filterArgument.data(), nullptr};

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (pipes && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0))
        return false;
    int devNull = pipes ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (pipes) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
        } else if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
        }
        execve(program, argv, envp.data());
        _exit(127);
    }
    if (pipes) {
        close(toChild[0]);
        close(fromChild[1]);
        child.input = toChild[1];
        child.output = fromChild[0];
    }
    if (devNull >= 0)
        close(devNull);
    child.pid = pid;
    return true;
}

// Waits up to the seconds for the child: its exit code, -1 when it ended by a
// signal, -2 when it had to be killed because the time ran out.
inline int ZWaitForChild(pid_t pid, double seconds) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
        if (elapsed > seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        usleep(10000);
    }
}

// Closes the pipes to and from the child.
inline void ZClosePipes(ZSelfChild& child) {
    if (child.input >= 0)
        close(child.input);
    if (child.output >= 0)
        close(child.output);
    child.input = child.output = -1;
}

// Runs the body of the current test in a fresh copy of this program: the
// test is started again alone, in a role of its own, and there this call
// answers the body's result as the exit code. The parent answers that code
// as ZWaitForChild does (-1 for a signal, -2 when killed after the seconds).
//
// For a body that needs a process of its own (a lowered descriptor limit,
// namespaces, counting the threads) but must not be a fork of this one: a
// program that ran other tests has threads that may hold locks at the fork,
// and singletons made for those tests, which a forked body would use. The
// body may use only what it makes itself; the test's code before the call
// runs again in the child.
inline int ZRunInFreshProcess(const std::function<int()>& body, double seconds) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return -1;
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const std::string role = "fresh-process " + name;
    if (ZTestRole() == role) {
        const int result = body();
        std::fflush(nullptr);
        _exit(result);
    }
    ZSelfChild child;
    if (!ZStartSelf(name, role, {}, /*pipes=*/false, child))
        return -1;
    return ZWaitForChild(child.pid, seconds);
}
