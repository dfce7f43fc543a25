// Test certificates made with the openssl tool in a temporary directory, and
// openssl s_server peers on free loopback ports.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"

extern char** environ;

namespace ZOpenSSLTest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline ZRef<ZData> dataOfFile(const std::string& path) {
    const std::string text = readFile(path);
    return ZData::dataWithBytes(text.data(), text.size());
}

// A CA, a server certificate for localhost / 127.0.0.1 signed by it, a
// self-signed certificate for localhost and a CA-signed one for another host.
struct Certificates {
    ZTemporaryDirectory directory;
    bool isValid = false;

    std::string path(const char* name) const { return directory.path() + "/" + name; }

    Certificates() {
        if (!directory.isValid())
            return;
        const std::string d = directory.path();
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::ofstream(d + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                            "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        std::ofstream(d + "/other.ext") << "subjectAltName=DNS:other.example\n"
                                           "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        std::ofstream(d + "/othercn.ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        const std::string commands =
            "cd " + d + " && " +
            "openssl req -x509" + key + "-keyout ca.key -out ca.pem -days 30 -subj '/CN=Telvane Test CA' && " +
            "openssl req" + key + "-keyout server.key -out server.csr -subj '/CN=localhost' && " +
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
            "-extfile server.ext -out server.pem && " +
            "openssl req" + key + "-keyout other.key -out other.csr -subj '/CN=other.example' && " +
            "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
            "-extfile other.ext -out other.pem && " +
            // A certificate for another name by its common name alone.
            "openssl req" + key + "-keyout othercn.key -out othercn.csr -subj '/CN=other.example' && " +
            "openssl x509 -req -in othercn.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
            "-extfile othercn.ext -out othercn.pem && " +
            "openssl req -x509" + key + "-keyout self.key -out self.pem -days 30 -subj '/CN=localhost' "
            "-addext subjectAltName=DNS:localhost && " +
            "cat server.pem ca.pem > chain.pem 2>/dev/null";
        isValid = ZRunPeerCommand("(" + commands + ") >/dev/null 2>&1").ok;
    }
};

// An openssl s_server on a free loopback port, killed when the object goes.
struct Server {
    pid_t pid = -1;
    int port = 0;

    // extra: further s_server arguments.
    explicit Server(const std::vector<std::string>& extra) {
        const int probe = ZLoopback::listenTCP(&port);
        if (probe < 0)
            return;
        ::close(probe);
        std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-rev",
                                         "-accept", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A connected descriptor, trying for a bounded while until the server
    // listens; -1 when it never does.
    int connect() const {
        for (int attempt = 0; attempt < 400 && pid > 0; ++attempt) {
            const int fd = ZLoopback::connectTCP(port);
            if (fd >= 0)
                return fd;
            ::usleep(25000);
        }
        return -1;
    }
};

inline std::string lowercase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace ZOpenSSLTest
