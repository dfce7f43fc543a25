// A protocol server on 127.0.0.1 serving one connection of a Python sound
// viewer: access code "123456", agentless, its run loop on a thread of its
// own. The tests and the benchmarks run their viewers through it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace TLPSoundTest {

// Accepts the access code "123456".
class SessionOwner : public ZObject {
public:
    static constexpr char kClassName[] = "SoundSessionOwner";
    ZClassName className() const override { return kClassName; }
    void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        server->handleUserAuthResponse(credentials->password == "123456" ? ZResult(kZOK) : ZResult(kZErrFail),
                                       /*needUserAgent=*/false);
    }
};

// What one viewer run printed from its "open" line on, and whether it
// started, was served and exited with 0.
struct ViewerRun {
    std::vector<std::string> lines;
    bool ok = false;
};

// Runs the viewer (a path under the source folder) with the port, the
// access code and the arguments, and serves its connection until it ends.
inline ViewerRun runSoundViewer(const std::string& script, const std::string& arguments) {
    ViewerRun run;
    TLPLocalServices::LoopThread looper;
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    if (!listener || listener->listen(1).failed())
        return run;
    const std::string command = "/usr/bin/python3 " + TLPTest::sourceDir() + "/" + script + " " +
                                std::to_string(listener->localEndpoint()->port()) + " 123456 " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    ZRef<ZServerSocket> accepted;
    ZRef<TLPServer> server;
    ZRef<SessionOwner> owner(new SessionOwner);
    bool isServed = false;
    if (listener->acceptWithTimeout(accepted, TLPTest::kSoonSeconds).ok()) {
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->requireAuth = true;
        params->authMethods = {kTLPAuthMethodAccessCode};
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
        if (TLPServer::create(looper.loop.get(), in.get(), out.get(), params.get(), TLPServer::kServiceAgentless,
                              nullptr, server)
                .ok() &&
            server) {
            server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &SessionOwner::intent));
            server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &SessionOwner::authRequest));
            isServed = server->launch().ok();
        }
    }
    // The viewer bounds its own run; its lines end when it does. Those of
    // the connection's authentication come before "open".
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!run.lines.empty() || text.rfind("open ", 0) == 0)
            run.lines.push_back(text);
    }
    run.ok = pclose(pipe) == 0 && isServed;
    if (server) {
        server->stop();
        server->removeObserversForTarget(owner.get());
        server->transportSource()->waitUntilReaderEnds();
    }
    if (accepted)
        accepted->close();
    listener->close();
    return run;
}

}  // namespace TLPSoundTest
