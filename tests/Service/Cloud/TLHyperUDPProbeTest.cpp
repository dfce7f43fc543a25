// The probe datagram and the reader of target replies, both against
// Python's plistlib: it reads what we write and writes what we read.
#include "Service/Cloud/TLHyperUDPProbe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZHexText.h"
#include "Support/ZPeerCommand.h"

namespace {

ZRef<ZString> Z(const char* text) { return ZString::stringWithUTF8String(text); }

std::string hexOf(const ZData* data) { return ZHexOf(data->bytes(), data->length()); }

// Runs the Python program and answers its output lines.
std::vector<std::string> python(const std::string& program) {
    const std::string path = ZWriteTemporaryFile(program);
    EXPECT_FALSE(path.empty());
    const ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + path);
    std::remove(path.c_str());
    EXPECT_TRUE(output.ok) << output.text;
    return output.lines();
}

}  // namespace

// plistlib reads the probe with its keys and kinds: strings, integers and a
// real; "try" counts from 0 and the time is the one given.
TEST(TLHyperUDPProbeTest, PythonReadsTheProbe) {
    ZRef<ZSocketEndpoint> local = ZSocketEndpoint::endpointWithAddressString(Z("0.0.0.0").get(), 9999);
    ZRef<ZData> probe = TLHyperUDPProbe::datagram(Z("S-42").get(), local.get(), 7, 787654321.25);
    ASSERT_TRUE(probe);
    EXPECT_LE(probe->length(), TLHyperUDPProbe::kLargestDatagram);
    const std::vector<std::string> lines = python(
        "import plistlib\n"
        "p = plistlib.loads(bytes.fromhex('" + hexOf(probe.get()) + "'), fmt=plistlib.FMT_BINARY)\n"
        "for k in sorted(p):\n"
        "    print(k, type(p[k]).__name__, repr(p[k]))\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"session str 'S-42'", "src_ip str '0.0.0.0'", "src_port int 9999",
                                                "try int 7", "ts float 787654321.25"}));

    EXPECT_FALSE(TLHyperUDPProbe::datagram(nullptr, local.get(), 0, 0));
    EXPECT_FALSE(TLHyperUDPProbe::datagram(Z("S").get(), nullptr, 0, 0));
}

// Replies written by plistlib: what the reader takes and what it refuses,
// and why.
TEST(TLHyperUDPProbeTest, ReadsRepliesAndNamesWhatIsWrong) {
    using Status = TLHyperUDPProbe::Status;
    struct Case {
        const char* name;
        const char* python;  // an expression giving the datagram's bytes
        Status status;
        const char* address;  // expected for kOK
        int32_t port;
    };
    const std::vector<Case> cases = {
        {"IPv4", "d(session='S', ip_address='198.51.100.7', port=40000)", Status::kOK, "198.51.100.7", 40000},
        {"IPv6", "d(session='S', ip_address='2001:db8::5', port=1)", Status::kOK, "2001:db8::5", 1},
        {"port 65535, extra keys", "d(session='S', ip_address='10.0.0.1', port=65535, ts=1.5)", Status::kOK, "10.0.0.1",
         65535},
        {"a port of 8 bytes", "d(session='S', ip_address='10.0.0.1', port=2**40)", Status::kBadPort, nullptr, 0},
        {"empty", "b''", Status::kNotPropertyList, nullptr, 0},
        {"text", "b'hello'", Status::kNotPropertyList, nullptr, 0},
        {"cut short", "d(session='S', ip_address='10.0.0.1', port=5)[:-3]", Status::kNotPropertyList, nullptr, 0},
        {"XML", "plistlib.dumps({'session': 'S', 'ip_address': '10.0.0.1', 'port': 5})", Status::kNotPropertyList,
         nullptr, 0},
        {"an array", "plistlib.dumps(['S'], fmt=plistlib.FMT_BINARY)", Status::kNotDictionary, nullptr, 0},
        {"no session", "d(ip_address='10.0.0.1', port=5)", Status::kNoSession, nullptr, 0},
        {"session as data", "d(session=b'S', ip_address='10.0.0.1', port=5)", Status::kNoSession, nullptr, 0},
        {"no ip_address", "d(session='S', port=5)", Status::kBadAddress, nullptr, 0},
        {"ip_address as a number", "d(session='S', ip_address=5, port=5)", Status::kBadAddress, nullptr, 0},
        {"ip_address a host name", "d(session='S', ip_address='localhost', port=5)", Status::kBadAddress, nullptr, 0},
        {"ip_address in brackets", "d(session='S', ip_address='[::1]', port=5)", Status::kBadAddress, nullptr, 0},
        {"no port", "d(session='S', ip_address='10.0.0.1')", Status::kBadPort, nullptr, 0},
        {"port as text", "d(session='S', ip_address='10.0.0.1', port='5')", Status::kBadPort, nullptr, 0},
        {"port as a real", "d(session='S', ip_address='10.0.0.1', port=5.0)", Status::kBadPort, nullptr, 0},
        {"port as a boolean", "d(session='S', ip_address='10.0.0.1', port=True)", Status::kBadPort, nullptr, 0},
        {"port 0", "d(session='S', ip_address='10.0.0.1', port=0)", Status::kBadPort, nullptr, 0},
        {"port -1", "d(session='S', ip_address='10.0.0.1', port=-1)", Status::kBadPort, nullptr, 0},
        {"port 65536", "d(session='S', ip_address='10.0.0.1', port=65536)", Status::kBadPort, nullptr, 0},
    };
    std::string program =
        "import plistlib\n"
        "def d(**k):\n"
        "    return plistlib.dumps(k, fmt=plistlib.FMT_BINARY)\n";
    for (const Case& c : cases)
        program += "print((" + std::string(c.python) + ").hex())\n";
    const std::vector<std::string> lines = python(program);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ZBytesOfHex(lines[i]);
        TLHyperUDPProbe::Reply reply;
        const Status status = TLHyperUDPProbe::readReply(bytes.data(), bytes.size(), reply);
        EXPECT_EQ(status, c.status) << TLHyperUDPProbe::statusName(status);
        EXPECT_EQ(static_cast<bool>(reply.dictionary), c.status != Status::kNotPropertyList && c.status != Status::kNotDictionary);
        ZRef<ZSocketEndpoint> reported = TLHyperUDPProbe::reportedEndpoint(reply);
        if (c.status != Status::kOK) {
            EXPECT_FALSE(reported);
            continue;
        }
        EXPECT_STREQ(reply.session->UTF8String(), "S");
        ASSERT_TRUE(reported);
        EXPECT_TRUE(reported->address()->isEqual(ZSocketAddress::addressWithString(Z(c.address).get()).get()));
        EXPECT_EQ(reported->port(), c.port);
    }
    TLHyperUDPProbe::Reply reply;
    EXPECT_EQ(TLHyperUDPProbe::readReply(nullptr, 0, reply), Status::kNotPropertyList);
}
