// A protocol server on 127.0.0.1 serving one connection of the Python input
// viewer (tlp_input_viewer.py): access-code authentication, agentless, the
// server parameters filled by the caller, its run loop on a thread of its
// own. The viewer's printed lines are read one by one up to a deadline.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace TLPInputTest {

class ViewerSession {
public:
    static constexpr char kAccessCode[] = "123456";

    // Starts the viewer with the arguments after the port and access code
    // and serves its connection with parameters the caller fills; ok() is
    // false when either could not start.
    ViewerSession(const std::string& arguments, const std::function<void(TLPServerParams&)>& configure) {
        ZRef<ZSocketEndpoint> any =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        m_listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        if (!m_listener || m_listener->listen(1).failed())
            return;
        const std::string command = "/usr/bin/python3 " + TLPTest::sourceDir() +
                                    "/tests/Engine/TLP/Input/tlp_input_viewer.py " +
                                    std::to_string(m_listener->localEndpoint()->port()) + " " + kAccessCode + " " +
                                    arguments + " 2>&1";
        m_viewer = popen(command.c_str(), "r");
        if (!m_viewer || m_listener->acceptWithTimeout(m_accepted, TLPTest::kSoonSeconds).failed())
            return;
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->requireAuth = true;
        params->authMethods = {kTLPAuthMethodAccessCode};
        if (configure)
            configure(*params);
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(m_accepted.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(m_accepted.get());
        if (TLPServer::create(m_looper.loop.get(), in.get(), out.get(), params.get(), TLPServer::kServiceAgentless,
                              nullptr, m_server)
                .failed())
            return;
        m_server->addIntentObserver(ZSelector::createWithMethod(m_owner.get(), &Owner::intent));
        m_server->addAuthRequestObserver(ZSelector::createWithMethod(m_owner.get(), &Owner::authRequest));
        if (m_server->launch().failed())
            m_server = nullptr;
    }
    ~ViewerSession() { (void)finish(); }
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    bool ok() const { return m_server != nullptr; }

    // The next line, or "" when the viewer ended or the time ran out.
    std::string next(double seconds = TLPTest::kSoonSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!m_viewer || left.count() <= 0)
                return "";
            pollfd fd{fileno(m_viewer), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(fileno(m_viewer), chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // The first line that starts with the prefix, skipping the others; ""
    // when none came in time.
    std::string until(const std::string& prefix, double seconds = TLPTest::kSoonSeconds) {
        for (;;) {
            std::string line = next(seconds);
            if (line.empty() || line.rfind(prefix, 0) == 0)
                return line;
        }
    }

    // Ends the connection and the viewer; the viewer's exit status.
    int finish() {
        if (m_server) {
            m_server->stop();
            m_server->removeObserversForTarget(m_owner.get());
            m_server->transportSource()->waitUntilReaderEnds();
            m_server = nullptr;
        }
        if (m_accepted)
            m_accepted->close();
        if (m_listener)
            m_listener->close();
        int status = -1;
        if (m_viewer) {
            char chunk[512];
            while (fread(chunk, 1, sizeof chunk, m_viewer) > 0) {
            }
            status = pclose(m_viewer);
            m_viewer = nullptr;
        }
        return status;
    }

private:
    // Accepts the access code.
    class Owner : public ZObject {
    public:
        static constexpr char kClassName[] = "InputViewerOwner";
        ZClassName className() const override { return kClassName; }
        void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
        void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
            server->handleUserAuthResponse(credentials->password == kAccessCode ? ZResult(kZOK) : ZResult(kZErrFail),
                                           /*needUserAgent=*/false);
        }
    };

    TLPLocalServices::LoopThread m_looper;
    ZRef<Owner> m_owner{new Owner};
    ZRef<ZServerSocket> m_listener;
    ZRef<ZServerSocket> m_accepted;
    FILE* m_viewer = nullptr;
    ZRef<TLPServer> m_server;
    std::string m_buffer;
};

}  // namespace TLPInputTest
