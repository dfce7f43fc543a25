// A private mDNS network for the Bonjour tests and benchmarks: namespaces,
// a system bus of its own and avahi-daemon, all started and stopped by the
// object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"

extern char** environ;

// A private mDNS network made in the calling (forked) process: a network and
// a mount namespace of its own, a veth "va" (10.77.0.1) whose other end "vb"
// (10.77.0.2) sits in a named peer namespace, a system bus of its own
// (dbus-daemon with the system configuration on its own socket, named in
// DBUS_SYSTEM_BUS_ADDRESS) and avahi-daemon limited to "va" under the host
// name "tvhost". The daemons are stopped by pid and the peer namespace
// deleted when the object goes.
class AvahiNetwork {
public:
    AvahiNetwork() : m_peer("tvbj" + std::to_string(getpid())), m_dir("/tmp/telvane-bonjour-" + std::to_string(getpid())) {}

    ~AvahiNetwork() {
        stop(m_avahi);
        stop(m_dbus);
        if (m_hasPeer)
            (void)ZRunPeerCommand("ip netns del " + m_peer);
        (void)ZRunPeerCommand("rm -rf " + m_dir);
    }

    // False when the namespaces or the daemons cannot be made.
    bool up() {
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        // The daemon's pid file and socket stay inside this mount namespace.
        mkdir("/run/avahi-daemon", 0755);
        if (mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, nullptr) != 0 || mkdir(m_dir.c_str(), 0755) != 0)
            return false;
        m_hasPeer = ZRunPeerCommand("ip netns add " + m_peer).ok;
        if (!m_hasPeer ||
            !ZRunPeerCommand("ip link set lo up && ip link add va type veth peer name vb netns " + m_peer +
                             " && ip addr add 10.77.0.1/24 dev va && ip link set va up && ip -n " + m_peer +
                             " addr add 10.77.0.2/24 dev vb && ip -n " + m_peer + " link set vb up && ip -n " +
                             m_peer + " link set lo up")
                 .ok)
            return false;
        std::ofstream(m_dir + "/avahi.conf") << "[server]\nhost-name=tvhost\nuse-ipv4=yes\nuse-ipv6=no\n"
                                                "allow-interfaces=va\nenable-dbus=yes\n"
                                                "[publish]\npublish-workstation=no\npublish-hinfo=no\n";
        const std::string bus = "unix:path=" + m_dir + "/bus";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        // The bus is ready once it prints its address on the pipe.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return false;
        m_dbus = spawn({"dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf", "--address=" + bus,
                        "--nopidfile", "--nofork", "--print-address=3"},
                       "dbus.log", ready[1]);
        close(ready[1]);
        pollfd printed{ready[0], POLLIN, 0};
        char address[256];
        const bool isBusReady = m_dbus > 0 && poll(&printed, 1, 15000) == 1 && read(ready[0], address, sizeof address) > 0;
        close(ready[0]);
        if (!isBusReady)
            return false;
        m_avahi = spawn({"avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits", "-f", m_dir + "/avahi.conf"},
                        "avahi.log");
        if (m_dbus < 0 || m_avahi < 0)
            return false;
        // Running: the daemon answers on the bus with its state "running" (2).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ZRunPeerCommand("dbus-send --system --print-reply --reply-timeout=1000 --dest=org.freedesktop.Avahi / "
                                "org.freedesktop.Avahi.Server.GetState 2>/dev/null")
                    .text.find("int32 2") != std::string::npos)
                return true;
            if (waitpid(m_avahi, nullptr, WNOHANG) == m_avahi) {
                m_avahi = -1;
                fprintf(stderr, "avahi-daemon ended: %s\n", ZRunPeerCommand("cat " + m_dir + "/avahi.log").text.c_str());
                return false;
            }
        }
        return false;
    }

    // Runs a command in the peer namespace.
    std::string inPeer(const std::string& command) const { return "ip netns exec " + m_peer + " " + command; }

private:
    // Starts the program with its output in the log; readyFd, when given,
    // becomes its descriptor 3.
    pid_t spawn(const std::vector<std::string>& arguments, const char* log, int readyFd = -1) {
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = m_dir + "/" + log;
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (readyFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? pid : -1;
    }

    static void stop(pid_t pid) {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    std::string m_peer;
    std::string m_dir;
    bool m_hasPeer = false;
    pid_t m_dbus = -1;
    pid_t m_avahi = -1;
};

