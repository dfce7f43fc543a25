// Python's http.server serving a folder on 127.0.0.1 and a free port, for
// tests of the download clients; started here and stopped by its pid when the
// object goes. HTTP/1.0: every answer ends with the connection. Beside the
// folder's files it can answer a redirect for a path, and serve a file
// without Content-Length; what it was asked can go to a request log.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Support/ZProxyServers.h"

class ZStaticHTTPServer {
public:
    struct Options {
        // A file for the server's request log ("... \"GET /path HTTP/1.1\"
        // 200 -", one line a request), or "" for none.
        std::string requestLog;
        // Paths (without query) answered "302 Found" with that Location.
        std::map<std::string, std::string> redirects;
        // Paths (without query) whose file is served without Content-Length.
        std::vector<std::string> unsizedPaths;
    };

    explicit ZStaticHTTPServer(const std::string& folder, const Options& options = {})
        : m_process(arguments(folder, options), /*captureOutput=*/true) {
        // The server prints its port once it listens.
        m_port = std::atoi(m_process.readLine().c_str());
    }

    // The port, or 0 when the server did not start.
    int port() const { return m_port; }
    // The URL of a path on the server ("file.exe?query").
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path; }

private:
    static std::vector<std::string> arguments(const std::string& folder, const Options& options) {
        static constexpr const char* kScript = R"(
import http.server, os, sys
folder, log = sys.argv[1], sys.argv[2]
redirects, unsized = {}, set()
for option in sys.argv[3:]:
    kind, _, rest = option.partition(':')
    if kind == 'redirect':
        path, _, location = rest.partition('=')
        redirects[path] = location
    elif kind == 'unsized':
        unsized.add(rest)
if log:
    sys.stderr = open(log, 'w', buffering=1)
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)
    def do_GET(self):
        path = self.path.split('?')[0].split('#')[0]
        if path in redirects:
            self.send_response(302)
            self.send_header('Location', redirects[path])
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif path in unsized:
            with open(self.translate_path(path), 'rb') as f:
                body = f.read()
            self.send_response(200)
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
        std::vector<std::string> args = {"/usr/bin/python3", "-c", kScript, folder, options.requestLog};
        for (const auto& [path, location] : options.redirects)
            args.push_back("redirect:" + path + "=" + location);
        for (const std::string& path : options.unsizedPaths)
            args.push_back("unsized:" + path);
        return args;
    }

    ZProxyTest::Process m_process;
    int m_port = 0;
};
