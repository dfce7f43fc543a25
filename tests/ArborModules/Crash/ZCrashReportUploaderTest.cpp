#include "ArborModules/Crash/ZCrashReportUploader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ArborFoundation/Crash/ZCrashReportFile.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using http_test::PythonServer;
using http_test::Z;

// A collector: it reads each posted form with Python's e-mail parser and
// appends one line per part, "name|content type|value" (newlines in the
// value as \n), then "--" to the output file, and answers 200 "thanks".
std::string collectorScript(const std::string& output, const std::string& certificate, const std::string& key) {
    std::string script = R"PY(
import email, email.policy, http.server, ssl, sys
OUTPUT, CERT, KEY = "@OUTPUT@", "@CERT@", "@KEY@"
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))
    def do_POST(self):
        data = self.body()
        message = email.message_from_bytes(b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n" + data,
                                           policy=email.policy.HTTP)
        with open(OUTPUT, "a", encoding="utf-8") as out:
            out.write(self.path + "\n")
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                value = part.get_payload(decode=True).decode(part.get_content_charset() or "ascii")
                out.write("%s|%s|%s\n" % (name, part.get_content_type(), value.replace("\n", "\\n")))
            out.write("--\n")
        reply = b"thanks"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if CERT:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";
    auto replace = [&](const std::string& marker, const std::string& value) {
        script.replace(script.find(marker), marker.size(), value);
    };
    replace("@OUTPUT@", output);
    replace("@CERT@", certificate);
    replace("@KEY@", key);
    return script;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeReport(const std::string& path, const std::string& report) {
    return ZCrashReportFile::write(path.c_str(), "Telvane", "device-uid-1", "Test machine", report.data(),
                                   report.size())
        .ok();
}

constexpr const char kReport[] =
    "Process:         /opt/telvane/agent[7]\n\nThread 00000007:\n"
    "0   0x00401000 agent : _ZN7telvane5Agent5startEi + 12\n"
    "1   0x00401100 agent : main + 3\n\nLog:\nfirst log line\n";
constexpr const char kExpectedForm[] =
    "/epic-fail\n"
    "comment|text/plain|immediate reporter\n"
    "product|text/plain|Telvane\n"
    "email|text/plain|device-uid-1\n"
    "hardware-info|text/plain|Test machine\n"
    "report|text/plain|Process:         /opt/telvane/agent[7]\\n\\nThread 00000007:\\n"
    "0   0x00401000 agent : telvane::Agent::start(int) + 12\\n"
    "1   0x00401100 agent : main + 3\\n\\nLog:\\nfirst log line\\n\n"
    "--\n";

TEST(ZCrashReportUploaderTest, LeftoverReportsArePostedAsFormsOverHTTPAndHTTPS) {
    ZOpenSSLTest::Certificates certificates;
    ASSERT_TRUE(certificates.isValid);
    ZRef<ZOpenSSLCertificate> ca =
        ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(certificates.path("ca.pem")).get());
    ASSERT_TRUE(ca);
    ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
    for (bool isSecure : {false, true}) {
        SCOPED_TRACE(isSecure ? "https" : "http");
        ZTemporaryDirectory folder;
        const std::string output = folder / "received.txt";
        PythonServer collector(collectorScript(output, isSecure ? certificates.path("chain.pem") : "",
                                               isSecure ? certificates.path("server.key") : ""));
        ASSERT_GT(collector.port, 0);
        ASSERT_TRUE(writeReport(folder / "crash-7.report", kReport));
        const std::string url =
            std::string(isSecure ? "https" : "http") + "://127.0.0.1:" + std::to_string(collector.port) + "/epic-fail";
        size_t sent = 0;
        ZDebugCapture quiet;
        EXPECT_TRUE(ZCrashReportUploader::uploadLeftoverReports(folder.path(), Z(url).get(), sent).ok());
        EXPECT_EQ(1u, sent);
        EXPECT_EQ(kExpectedForm, contentsOf(output));
        EXPECT_FALSE(std::filesystem::exists(folder / "crash-7.report"));
    }
    ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
}

// Damaged and oversized leftovers are dropped unsent; a report the collector
// never took (nobody listens, or its certificate is not trusted) stays.
TEST(ZCrashReportUploaderTest, BadLeftoversAreDroppedAndUnsentReportsKept) {
    ZOpenSSLTest::Certificates certificates;
    ASSERT_TRUE(certificates.isValid);
    ZTemporaryDirectory folder;
    const std::string output = folder / "received.txt";
    // Serves TLS with a certificate from a CA nobody trusts here.
    PythonServer untrusted(collectorScript(output, certificates.path("chain.pem"), certificates.path("server.key")));
    ASSERT_GT(untrusted.port, 0);
    const int closedPort = http_test::freePort();

    struct Case {
        const char* what;
        std::string url;
        std::string contents;
        bool isKept;
    };
    std::string valid;
    {
        ZTemporaryDirectory scratch;
        ASSERT_TRUE(writeReport(scratch / "r.report", kReport));
        valid = contentsOf(scratch / "r.report");
    }
    const std::string good = "http://127.0.0.1:" + std::to_string(closedPort) + "/epic-fail";
    const Case cases[] = {
        {"truncated", good, valid.substr(0, valid.size() - 5), false},
        {"not a report", good, "garbage\n", false},
        {"oversized", good, valid + std::string(ZCrashReportFile::kMaxBytes, 'x'), false},
        {"nobody listens", good, valid, true},
        {"untrusted certificate", "https://127.0.0.1:" + std::to_string(untrusted.port) + "/epic-fail", valid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / "crash-1.report";
        std::ofstream(path, std::ios::binary) << c.contents;
        size_t sent = 0;
        ZDebugCapture quiet;
        ZResult result = ZCrashReportUploader::uploadLeftoverReports(folder.path(), Z(c.url).get(), sent);
        EXPECT_EQ(0u, sent);
        EXPECT_EQ(c.isKept, result.failed());
        EXPECT_EQ(c.isKept, std::filesystem::exists(path));
        EXPECT_EQ(c.isKept ? 0u : 1u, quiet.count("skipping crash report")) << quiet.text();
        std::filesystem::remove(path);
    }
    EXPECT_FALSE(std::filesystem::exists(output));  // nothing reached the collector

    size_t sent = 0;
    EXPECT_EQ(kZErrInvalidArguments,
              ZCrashReportUploader::uploadLeftoverReports(folder.path(), Z("ftp://127.0.0.1/x").get(), sent).code());
}

TEST(ZCrashReportUploaderTest, FrameNamesAreDemangled) {
    struct Case {
        const char* report;
        const char* expected;
    };
    const Case cases[] = {
        {"0 m : _ZN1a1bEv + 1\n", "0 m : a::b() + 1\n"},
        {"0 m : _Znot_mangled + 1\n", "0 m : _Znot_mangled + 1\n"},
        {"0 m : main + 1\n1 m : _ZN1a1bEv", "0 m : main + 1\n1 m : a::b()"},
        {"text _ZN1a1bEv : x", "text _ZN1a1bEv : x"},  // only names after " : "
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ZCrashReportUploader::demangledReport(c.report));
}

}  // namespace
