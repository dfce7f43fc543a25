// A protocol server on 127.0.0.1 serving one connection of the Python
// clipboard viewer: multichannel from the start, agentless (a channel no
// module claims is refused), the clipboard provider given as the delegate,
// its run loop on a thread of its own.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace TLClipboardTest {

class ViewerSession {
public:
    // Starts the viewer with the scenario and serves its connection; ok()
    // is false when either could not start. The script is the viewer's path
    // under the source tree.
    ViewerSession(ZObject* provider, const std::string& scenario,
                  const std::string& script = "tests/Engine/TLP/Clipboard/tlp_clipboard_viewer.py") {
        ZRef<ZSocketEndpoint> any =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        m_listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        if (!m_listener || m_listener->listen(1).failed())
            return;
        const std::string command = "/usr/bin/python3 " + TLPTest::sourceDir() + "/" + script + " " +
                                    std::to_string(m_listener->localEndpoint()->port()) + " " + scenario + " 2>&1";
        m_viewer = popen(command.c_str(), "r");
        if (!m_viewer || m_listener->acceptWithTimeout(m_accepted, TLPTest::kSoonSeconds).failed())
            return;
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->immediateMultichannel = true;
        params->setAgentless(true);
        params->clipboardDelegate.reset(provider);
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(m_accepted.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(m_accepted.get());
        if (TLPServer::create(m_loop.get(), in.get(), out.get(), params.get(), TLPServer::kAgentLocal, nullptr,
                              m_server)
                .failed() ||
            m_server->launch().failed())
            m_server = nullptr;
    }
    ~ViewerSession() {
        if (m_viewer)
            (void)finish();
        m_loop->stop();
        m_thread.join();
    }
    bool ok() const { return m_server != nullptr; }
    // Everything the viewer printed, and "exit N" when it failed; ends the
    // server afterwards.
    std::string finish() {
        std::string output;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, m_viewer))
            output.append(buffer, n);
        const int status = pclose(m_viewer);
        m_viewer = nullptr;
        if (m_server) {
            m_server->stop();
            m_server->transportSource()->waitUntilReaderEnds();
        }
        if (m_accepted)
            m_accepted->close();
        if (m_listener)
            m_listener->close();
        return status == 0 ? output : output + "exit " + std::to_string(status);
    }

private:
    ZRef<ZRunLoop> m_loop = ZRunLoop::create();
    std::thread m_thread{[loop = m_loop] { (void)loop->run(); }};  // its result: the loop's end
    ZRef<ZServerSocket> m_listener;
    ZRef<ZServerSocket> m_accepted;
    FILE* m_viewer = nullptr;
    ZRef<TLPServer> m_server;
};

}  // namespace TLClipboardTest
