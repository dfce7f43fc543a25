// A Python service for the agent's RPC tests: the RPC peers' frame helpers,
// a listener on 127.0.0.1 whose port it prints first, one accepted
// connection "c" (30 s time-outs), kinds(m) for a message's key types, and
// then the test's own program. With an argument it first becomes that user.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "Support/ZPeerCommand.h"

// The Python service: the RPC peers' frame helpers, then its own.
inline constexpr const char* kPythonService = R"PY(
import os
def kinds(m):
    return ' '.join('%s:%s' % (k, type(m[k]).__name__) for k in sorted(m))
if len(sys.argv) > 1:
    os.setuid(int(sys.argv[1]))
l = socket.socket()
l.bind(('127.0.0.1', 0))
l.listen(4)
print(l.getsockname()[1], flush=True)
l.settimeout(30)
c, _ = l.accept()
c.settimeout(30)
)PY";

// The Python service: its port, and what it printed once it ended.
class PythonService {
public:
    PythonService(const std::string& program, const std::string& arguments = "") {
        m_path = ZWriteTemporaryFile(std::string(ZRPCTest::kPythonFraming) + kPythonService + program);
        m_pipe = popen(("timeout 60 /usr/bin/python3 " + m_path + " " + arguments).c_str(), "r");
        char line[64] = {};
        if (m_pipe && fgets(line, sizeof line, m_pipe))
            m_port = std::atoi(line);
    }
    ~PythonService() {
        (void)finish();
        unlink(m_path.c_str());
    }
    int port() const { return m_port; }
    std::string finish() {
        if (m_pipe) {
            char chunk[1024];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, m_pipe)) > 0)
                m_rest.append(chunk, n);
            (void)pclose(m_pipe);  // the output tells what happened
            m_pipe = nullptr;
        }
        return m_rest;
    }

private:
    std::string m_path;
    FILE* m_pipe = nullptr;
    int m_port = 0;
    std::string m_rest;
};
