// Runs a piece of a test in a forked child process and answers its exit
// code, for checks that need another process (sharing, locking) or another
// user (permissions, since the tests may run as root).
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

// The body's answer as the child's exit code; -1 when the child could not be
// started or did not exit normally (a crash or a signal).
inline int ZRunInChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child: gives up root for the "nobody" user and group, so that file
// permissions apply. True when the process now runs without privileges.
inline bool ZDropPrivileges() {
    if (geteuid() != 0)
        return true;
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0;
}
