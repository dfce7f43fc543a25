// Real HTTP peers for the client tests: nginx (plain and TLS with a test CA,
// gzip, chunked bodies, redirects) started from a config the test writes,
// and small Python servers on /usr/bin/python3. Each listens on a free
// loopback port and is stopped by its pid when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLTestSupport.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"

extern char** environ;

namespace http_test {

// Spawns argv with standard input from /dev/null; standard output to a pipe
// whose reading end goes to *outFd when outFd is given, else to /dev/null.
inline pid_t spawnPeer(std::vector<std::string> args, int* outFd) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (outFd && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (outFd) {
        ::close(pipeFds[1]);
        *outFd = pipeFds[0];
    }
    return pid;
}

inline void stopPeer(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Waits until 127.0.0.1:port accepts a connection, up to the bound.
inline bool waitForListener(int port, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ZLoopback::connectTCP(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Nothing to wait on but the listener itself: poll it again shortly.
        ::poll(nullptr, 0, 10);
    }
    return false;
}

inline int freePort() {
    int port = 0;
    const int fd = ZLoopback::listenTCP(&port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

// nginx serving <dir>/www on a plain and a TLS port, with the test CA trusted
// by the process while it runs.
struct NginxServer {
    ZOpenSSLTest::Certificates certificates;
    pid_t pid = -1;
    int httpPort = 0;
    int httpsPort = 0;
    bool isRunning = false;

    std::string dir() const { return certificates.directory.path(); }
    std::string www() const { return dir() + "/www"; }
    std::string http(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(httpPort) + path;
    }
    std::string https(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(httpsPort) + path;
    }
    void writeFile(const std::string& relative, const std::string& bytes) const {
        std::ofstream(www() + "/" + relative, std::ios::binary) << bytes;
    }
    std::string accessLog() const { return ZOpenSSLTest::readFile(dir() + "/access.log"); }

    NginxServer() {
        if (!certificates.isValid)
            return;
        httpPort = freePort();
        httpsPort = freePort();
        const std::string d = dir();
        ::mkdir(www().c_str(), 0755);
        ::mkdir((www() + "/files").c_str(), 0755);
        ::mkdir((www() + "/gz").c_str(), 0755);
        ::mkdir((d + "/tmp").c_str(), 0755);
        std::ofstream(d + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n"
            << "  log_format conn '$connection $request_method $uri $status $remote_addr';\n"
            << "  access_log " << d << "/access.log conn;\n"
            << "  client_body_temp_path " << d << "/tmp/body;\n"
            << "  proxy_temp_path " << d << "/tmp/proxy;\n"
            << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
            << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
            << "  scgi_temp_path " << d << "/tmp/scgi;\n"
            << "  types { text/plain txt; }\n  default_type application/octet-stream;\n"
            << "  keepalive_timeout 30;\n  gzip off;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << httpPort << ";\n"
            << "    listen 127.0.0.1:" << httpsPort << " ssl;\n"
            << "    ssl_certificate " << d << "/chain.pem;\n    ssl_certificate_key " << d << "/server.key;\n"
            << "    root " << www() << ";\n"
            << "    location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 0; }\n"
            << "    location = /redirect { return 302 /files/small.txt; }\n"
            << "    location = /a/b { absolute_redirect off; return 302 next; }\n"
            << "    location = /a/next { return 200 \"next\"; }\n"
            << "    location = /loop { return 302 /loop; }\n"
            << "    location = /to-http { return 302 http://127.0.0.1:" << httpPort << "/files/small.txt; }\n"
            << "    location = /empty { return 200 \"\"; }\n"
            << "    location = /nocontent { return 204; }\n"
            << "    location = /post { return 200 \"posted\"; }\n"
            << "  }\n}\n";
        pid = spawnPeer({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf"}, nullptr);
        if (pid <= 0)
            return;
        isRunning = waitForListener(httpPort) && waitForListener(httpsPort);
        ZRef<ZOpenSSLCertificate> ca =
            ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(certificates.path("ca.pem")).get());
        isRunning = isRunning && ca && ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok();
    }
    ~NginxServer() {
        ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
        stopPeer(pid);
    }
};

// A Python server from a script that prints its port on the first line of
// its output once it listens.
struct PythonServer {
    pid_t pid = -1;
    int port = 0;

    explicit PythonServer(const std::string& script) {
        m_scriptPath = ZWriteTemporaryFile(script);
        if (m_scriptPath.empty())
            return;
        int out = -1;
        pid = spawnPeer({"/usr/bin/python3", m_scriptPath}, &out);
        if (pid <= 0 || out < 0)
            return;
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char c[64];
            const ssize_t n = ::read(out, c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        ::close(out);
        port = std::atoi(line.c_str());
    }
    ~PythonServer() {
        stopPeer(pid);
        if (!m_scriptPath.empty())
            std::remove(m_scriptPath.c_str());
    }

private:
    std::string m_scriptPath;
};

}  // namespace http_test
