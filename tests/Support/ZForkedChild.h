// Runs a piece of a test in a forked child process and answers its exit
// code, for checks that need another process (sharing, locking) or another
// user (permissions, since the tests may run as root).
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

// The body's answer as the child's exit code; -1 when the child could not be
// started or did not exit normally (a crash or a signal), -2 when it was
// killed because it had not ended after the seconds.
//
// The child is a fork of this process: it has only the thread that forked,
// and every lock another thread held at that moment stays held there. A body
// that may run while this program has threads of its own (a server the test
// started, a connection an earlier test left ending) makes only system calls;
// one that runs the product's code in a process of its own uses
// ZRunInFreshProcess (ZSelfExec.h) instead.
inline int ZRunInChild(const std::function<int()>& body, double seconds = 300) {
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(body());
    bool isLate = false;
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        int ready = 0;
        while ((ready = poll(&ended, 1, static_cast<int>(seconds * 1000))) < 0 && errno == EINTR) {
        }
        close(handle);
        isLate = ready == 0;
        if (isLate)
            kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (isLate)
        return -2;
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
