#include "PlatformBackends/ArborModules/Network/ZBonjourPublisherMDNS.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "ArborModules/Network/ZBonjourServer.h"
#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNS.h"
#include "Support/ZAvahiNetwork.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"

namespace {

constexpr int kNoDaemon = 77;

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

// Collects the registration answers, which arrive on the "MDNS" thread.
class Answers : public ZObject {
public:
    // Kept until the child exits: an answer for a service still in flight
    // may come at any time before.
    static ZRef<Answers> create() {
        static std::vector<ZRef<Answers>> s_kept;
        s_kept.emplace_back(new Answers);
        return s_kept.back();
    }
    void answered(ZObject* service, ZResult result) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_results.push_back(result.code());
        m_changed.notify_all();
    }
    // The answers once there are count of them, or what came by the deadline.
    std::vector<int> waitFor(size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(15), [&] { return m_results.size() >= count; });
        return m_results;
    }
    std::vector<int> now() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_results;
    }

protected:
    ~Answers() override = default;

private:
    std::mutex m_lock;  // guards m_results
    std::condition_variable m_changed;
    std::vector<int> m_results;
};

int threadsNamed(const char* name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            ++count;
    }
    if (tasks)
        closedir(tasks);
    return count;
}

// Runs the body in a child with the private network; skips when it cannot
// be made (a failure under CI).
void runWithAvahi(const std::function<int(AvahiNetwork&)>& body, const char* codes) {
    const int result = ZRunInChild([&body] {
        AvahiNetwork network;
        if (!network.up())
            return kNoDaemon;
        return body(network);
    });
    if (result == kNoDaemon) {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "no private network with dbus-daemon and avahi-daemon could be made";
        GTEST_SKIP() << "no private network with dbus-daemon and avahi-daemon could be made (needs root)";
    }
    EXPECT_EQ(0, result) << codes;
}

const char kTXT[] = "\x0auid=abc123\x08os=linux\x05tlp=1";

// Two types published from one publisher with a TXT record, an empty name
// and an empty domain: the observers get 0, avahi's browser lists them under
// the host name in "local", python-zeroconf in the peer namespace reads the
// port and TXT bytes on the wire, one "MDNS" thread serves both, and
// releasing a service sends its goodbye.
TEST(ZBonjourPublisherMDNSTest, PublishesOnTheWireAndWithdrawsWithAGoodbye) {
    runWithAvahi(
        [](AvahiNetwork& network) {
            ZRef<ZBonjourPublisher> publisher = ZBonjourPublisher::availablePublisher();
            if (!publisher || !ZConformsTo<ZBonjourPublisherMDNS>(publisher.get()))
                return 1;
            ZRef<ZData> txt = ZData::dataWithBytes(kTXT, sizeof kTXT - 1);
            ZRef<Answers> answers = Answers::create();
            ZRef<ZBonjourPublisherService> tcp =
                publisher->serviceWithDomain(S("").get(), S("_tarn._tcp.").get(), S("").get(), nullptr, 5555, txt.get());
            ZRef<ZBonjourPublisherService> udp =
                publisher->serviceWithDomain(S("").get(), S("_tarn._udp.").get(), S("").get(), nullptr, 5556, nullptr);
            if (!tcp || !udp)
                return 2;
            for (ZBonjourPublisherService* s : {tcp.get(), udp.get()})
                s->registrationObservers().add(ZSelector::createWithMethod(answers.get(), &Answers::answered));
            if (tcp->start().failed() || udp->start().failed())
                return 3;
            if (answers->waitFor(2) != std::vector<int>{0, 0})
                return 4;
            if (threadsNamed("MDNS") != 1)
                return 5;
            if (strcmp(tcp->serviceType()->UTF8String(), "_tarn._tcp.") != 0)
                return 6;
            const std::string browsed = ZRunPeerCommand("timeout 10 avahi-browse -rpt _tarn._tcp").text;
            if (browsed.find("=;va;IPv4;tvhost;_tarn._tcp;local;tvhost.local;10.77.0.1;5555;") == std::string::npos ||
                browsed.find("\"uid=abc123\"") == std::string::npos) {
                fprintf(stderr, "avahi-browse: %s\n", browsed.c_str());
                return 7;
            }
            // The peer follows the service on the wire: its record, then its
            // removal once the goodbye arrives (without one it would last
            // for the record's lifetime, far past the time-out).
            FILE* peer = popen(network
                                   .inPeer("timeout 20 /usr/bin/python3 -u -c '\n"
                                           "import threading\n"
                                           "from zeroconf import Zeroconf, ServiceBrowser\n"
                                           "done = threading.Event()\n"
                                           "zc = Zeroconf(interfaces=[\"10.77.0.2\"])\n"
                                           "class L:\n"
                                           "    def add_service(self, z, t, n):\n"
                                           "        i = z.get_service_info(t, n, timeout=3000)\n"
                                           "        print(\"added\", n, i.port, i.text.hex(), flush=True)\n"
                                           "    def remove_service(self, z, t, n):\n"
                                           "        print(\"removed\", n, flush=True)\n"
                                           "        done.set()\n"
                                           "    def update_service(self, z, t, n): pass\n"
                                           "b = ServiceBrowser(zc, \"_tarn._tcp.local.\", L())\n"
                                           "done.wait(18)\n"
                                           "zc.close()\n'")
                                   .c_str(),
                               "r");
            if (!peer)
                return 8;
            char line[512];
            std::string added, removed;
            if (fgets(line, sizeof line, peer))
                added = line;
            std::string hex;
            for (unsigned char c : std::string(kTXT, sizeof kTXT - 1)) {
                char two[3];
                snprintf(two, sizeof two, "%02x", c);
                hex += two;
            }
            if (added != "added tvhost._tarn._tcp.local. 5555 " + hex + "\n") {
                fprintf(stderr, "peer: %s\n", added.c_str());
                pclose(peer);
                return 9;
            }
            tcp = nullptr;
            if (fgets(line, sizeof line, peer))
                removed = line;
            pclose(peer);
            if (removed != "removed tvhost._tarn._tcp.local.\n") {
                fprintf(stderr, "peer: %s\n", removed.c_str());
                return 10;
            }
            return 0;
        },
        "1: no MDNS publisher, 2: no services, 3: start failed, 4: the observers were not told 0, 5: not one MDNS "
        "thread, 6: wrong type, 7: avahi-browse did not list it, 8: no peer, 9: the peer did not read it, 10: no "
        "goodbye reached the peer");
}

// A service whose owner lets go before the answer lasts until the answer
// (its observer still hears 0), and is withdrawn after it.
TEST(ZBonjourPublisherMDNSTest, ServiceReleasedBeforeItsAnswerLastsUntilIt) {
    runWithAvahi(
        [](AvahiNetwork&) {
            ZRef<ZBonjourPublisher> publisher = ZBonjourPublisher::availablePublisher();
            ZRef<ZBonjourServer> server = ZSharedInstance<ZBonjourServer>();
            ZBonjourServerMDNS* mdns = server ? ZConformsTo<ZBonjourServerMDNS>(server.get()) : nullptr;
            if (!publisher || !mdns)
                return 1;
            ZRef<Answers> answers = Answers::create();
            {
                // The answer cannot be read while the lock is held here.
                std::lock_guard<std::recursive_mutex> hold(mdns->lock());
                ZRef<ZBonjourPublisherService> service = publisher->serviceWithDomain(
                    S("").get(), S("_tarn._tcp.").get(), S("early").get(), nullptr, 5555, nullptr);
                service->registrationObservers().add(ZSelector::createWithMethod(answers.get(), &Answers::answered));
                if (service->start().failed())
                    return 2;
            }
            if (answers->waitFor(1) != std::vector<int>{0})
                return 3;
            // Gone once the thread's next pass released it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (ZRunPeerCommand("timeout 5 avahi-browse -pt _tarn._tcp").text.find(";early;") != std::string::npos)
                if (std::chrono::steady_clock::now() > deadline)
                    return 4;
            return 0;
        },
        "1: no publisher or server, 2: start failed, 3: the observer was not told 0, 4: still registered");
}

// Bad input is refused at start, without an observer call: an empty or
// malformed type, domain or host, a port outside 1 to 65535 (not announced
// modulo 65536) and a TXT record over 65,535 bytes (not cut by its 16-bit
// length). A good one beside them is accepted.
TEST(ZBonjourPublisherMDNSTest, RefusesBadInputAtStart) {
    runWithAvahi(
        [](AvahiNetwork&) {
            ZRef<ZBonjourPublisher> publisher = ZBonjourPublisher::availablePublisher();
            ZRef<ZData> huge = ZData::dataWithBytes(std::string(65536, '\x05').data(), 65536);
            struct Case {
                const char* type;
                const char* domain;
                const char* host;
                int32_t port;
                const ZData* txt;
                bool isAccepted;
            };
            const Case cases[] = {
                {"", "", nullptr, 5555, nullptr, false},
                {"tarn", "", nullptr, 5555, nullptr, false},
                {"_tarn._tcp.", "bad..domain", nullptr, 5555, nullptr, false},
                {"_tarn._tcp.", "", "bad..host", 5555, nullptr, false},
                {"_tarn._tcp.", "", nullptr, 0, nullptr, false},
                {"_tarn._tcp.", "", nullptr, 70000, nullptr, false},
                {"_tarn._tcp.", "", nullptr, -1, nullptr, false},
                {"_tarn._tcp.", "", nullptr, 5555, huge.get(), false},
                {"_tarn._tcp.", "", nullptr, 65535, nullptr, true},
            };
            ZRef<Answers> answers = Answers::create();
            std::vector<ZRef<ZBonjourPublisherService>> kept;
            int index = 10;
            for (const Case& c : cases) {
                ZRef<ZBonjourPublisherService> service = publisher->serviceWithDomain(
                    S(c.domain).get(), S(c.type).get(), S("").get(), c.host ? S(c.host).get() : nullptr, c.port, c.txt);
                service->registrationObservers().add(ZSelector::createWithMethod(answers.get(), &Answers::answered));
                if (service->start().ok() != c.isAccepted)
                    return index;
                kept.push_back(service);
                ++index;
            }
            // Only the good one is answered.
            if (answers->waitFor(1) != std::vector<int>{0})
                return 1;
            return 0;
        },
        "1: an observer was called for refused input; 10 + n: case n was judged wrong");
}

// Without a responder the server is not available and will not start, yet
// the publisher still makes services, whose start fails.
TEST(ZBonjourPublisherMDNSTest, WithoutADaemonNothingStarts) {
    const int result = ZRunInChild([] {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/telvane-bus", 1);
        ZRef<ZBonjourServer> server = ZSharedInstance<ZBonjourServer>();
        if (!server || server->isAvailable())
            return 1;
        if (server->start().code() != -1 || server->start().code() != -1)
            return 2;
        ZRef<ZBonjourPublisher> publisher = ZBonjourPublisher::availablePublisher();
        ZRef<ZBonjourPublisherService> service =
            publisher ? publisher->serviceWithDomain(S("").get(), S("_tarn._tcp.").get(), S("").get(), nullptr, 5555,
                                                     nullptr)
                      : nullptr;
        if (!service)
            return 3;
        if (service->start().code() != -1)
            return 4;
        return threadsNamed("MDNS") == 0 ? 0 : 5;
    });
    EXPECT_EQ(0, result) << "1: available, 2: started, 3: no service, 4: the service started, 5: a thread runs";
}

}  // namespace
