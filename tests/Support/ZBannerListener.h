// A Python listener on a free loopback port that greets every connection
// with a fixed banner and closes it: what a VNC or SSH server says first.
// Started by the constructor, stopped by its pid by stop or the destructor.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ArborModules/HTTPProto/ZHTTPTestServers.h"

class ZBannerListener {
public:
    explicit ZBannerListener(const std::string& banner) {
        std::string hex;
        for (unsigned char c : banner) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", c);
            hex += pair;
        }
        m_server = std::make_unique<http_test::PythonServer>(
            "import socket\n"
            "banner = bytes.fromhex('" + hex + "')\n"
            "listener = socket.socket()\n"
            "listener.bind(('127.0.0.1', 0))\n"
            "listener.listen(16)\n"
            "print(listener.getsockname()[1], flush=True)\n"
            "while True:\n"
            "    connection, _ = listener.accept()\n"
            "    try:\n"
            "        connection.sendall(banner)\n"
            "    except OSError:\n"
            "        pass\n"
            "    connection.close()\n");
        m_port = m_server->port;
    }

    bool isListening() const { return m_server && m_port > 0; }
    // Where it listened, also after stop.
    int port() const { return m_port; }
    // Ends the process: the port refuses connections from now on.
    void stop() { m_server = nullptr; }

private:
    std::unique_ptr<http_test::PythonServer> m_server;
    int m_port = 0;
};
