// The agent program run by a test: a folder of the test's own (the service's
// test folder: HOME, the XDG folders and the registry inside it), the agent
// linked into "agent/" below it (so that a remote-control agent's "Logs"
// folder beside the program is the test's), and a private X server the
// fixture starts. Each run is a warden_test::Process; its output is the
// agent's debug log (standard error).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Server/TLPProxyTestSupport.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTestStrings.h"
#include "Support/ZXvfbServer.h"

namespace agent_test {

using warden_test::Process;

// The agent's test folder on a display.
class AgentFolder {
public:
    AgentFolder() {
        m_agentFolder = m_folder / "agent";
        m_agent = m_agentFolder + "/TelvaneAgent";
        m_isValid = mkdir(m_agentFolder.c_str(), 0755) == 0 &&
                    (link(TELVANE_AGENT_PATH, m_agent.c_str()) == 0 ||
                     std::system(("cp '" TELVANE_AGENT_PATH "' '" + m_agent + "'").c_str()) == 0);
    }

    bool isValid() const { return m_isValid && m_folder.isValid(); }
    const warden_test::Folder& folder() const { return m_folder; }
    std::string operator/(const std::string& name) const { return m_folder / name; }
    const std::string& agent() const { return m_agent; }
    const std::string& agentFolder() const { return m_agentFolder; }
    // Where a tray agent keeps its data ("appsettings.plist", "Logs").
    std::string userDataFolder() const { return m_folder / "config/Telvane Agent"; }

    // Starts the agent on the display with the arguments; extra variables
    // are set (an empty value removes one).
    std::unique_ptr<Process> start(const std::string& display, const std::vector<std::string>& arguments,
                                   std::vector<std::pair<std::string, std::string>> extra = {}) const {
        std::vector<std::pair<std::string, std::string>> set = {
            {"DISPLAY", display}, {"HOME", m_folder.path()}, {"XDG_DATA_HOME", m_folder / "data"},
            {"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"}, {"LANGUAGE", ""}, {"LANG", "C.UTF-8"},
            {"LC_ALL", ""}, {"LC_MESSAGES", ""},
        };
        for (auto& entry : extra) {
            bool isReplaced = false;
            for (auto& [name, value] : set) {
                if (name == entry.first) {
                    value = entry.second;
                    isReplaced = true;
                }
            }
            if (!isReplaced)
                set.push_back(entry);
        }
        // The test's environment without every variable named above, then
        // the named ones that have a value: nothing is inherited from the
        // test's own display or language.
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const std::string& variable : m_folder.environment(set))
            argv.push_back(variable);
        argv.push_back(m_agent);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Process>(argv);
    }

private:
    warden_test::Folder m_folder;
    std::string m_agentFolder;
    std::string m_agent;
    bool m_isValid = false;
};

inline std::string sourceDir() {
    const char* dir = std::getenv("TELVANE_SOURCE_DIR");
    return dir ? dir : ".";
}

// Publishes the service's port where the agent looks for it (the test's
// user registry).
inline bool publishPort(int port) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    return registry && registry
                           ->setValueAtPath(ZNumber::numberWithInt(port).get(),
                                            ZTestString("HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort").get())
                           .ok();
}

using warden_test::numberAfter;

// Asks the agent's user server at the port, as the service does for a
// viewer, for the local user's consent with the method and the viewer's
// facts (null: none), and answers the auth result's payload (the answer as
// a zigzag varint: "\x00" for 0, "\x09" for -5); "" when no answer came
// within the seconds.
inline std::string askConsent(int port, int method, ZDictionary* facts, double seconds) {
    using namespace TLPProxyTest;
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(1);
    ZRef<ZSocketEndpoint> at = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), port);
    if (!socket || socket->connectWithTimeout(at.get(), 20.0).failed())
        return std::string();
    ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(socket.get());
    ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(socket.get());
    PacketReader reader(in.get());
    TLPControlPayload request;
    request.value = method;
    request.dictionary = ZRef<ZDictionary>(facts);
    const std::string bytes = control(TLPC_AuthRequest, request);
    std::string answer;
    if (out->write(bytes.data(), bytes.size()).ok() &&
        reader.readUntil([&](auto&) { return reader.control(TLPC_AuthResult) != nullptr; }, seconds))
        answer = reader.control(TLPC_AuthResult)->payload;
    socket->close();
    return answer;
}

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Ends the run as the session's end would and answers its exit status. A
// sanitized agent's orderly end (its leak check included) among others on a
// loaded machine takes a while: a hang still fails, later.
inline int endSession(Process& process, int signal = SIGTERM, double seconds = 60.0) {
    process.signal(signal);
    return process.waitForExit(seconds);
}

}  // namespace agent_test
