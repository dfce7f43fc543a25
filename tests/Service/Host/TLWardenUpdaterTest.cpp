#include "Service/Host/TLWardenUpdater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Support/ZBannerListener.h"
#include "Support/ZLogCapture.h"
#include "Support/ZProxyServers.h"

namespace {

using gs_test::runUntil;

ZRef<ZString> S(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

// "type:port online|offline" of each service, joined by ", "; "(none)" for
// no list.
std::string describe(const ZArray* services) {
    if (!services)
        return "(none)";
    std::string text;
    for (uint64_t i = 0; i < services->count(); ++i) {
        ZRef<ZString> line = services->objectAtIndex(i)->description();
        text += (i ? ", " : "") + std::string(line->UTF8String());
    }
    return text;
}

struct Service {
    const char* type;
    int port;
};
ZRef<ZArray> servicesOf(std::initializer_list<Service> list) {
    ZRef<ZMutableArray> services = ZMutableArray::array();
    for (const Service& s : list)
        EXPECT_EQ(services->addObject(TLWardenDesc::create(S(s.type).get(), s.port, /*isOnline=*/false).get()), kZOK);
    return services;
}

// Keeps what the finished observers were told.
struct Reports : ZObject {
    Z_DECLARE_CLASS();
    std::vector<std::string> lists;
    void finished(TLWardenUpdater*, ZArray* services) { lists.push_back(describe(services)); }
};
Z_DEFINE_CLASS_NAME(Reports);

class TLWardenUpdaterTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_updater)
            m_updater->stop();
    }
    // An updater whose rescans are kept in m_rescans instead of timers.
    void make(const ZArray* services) {
        m_updater = TLWardenUpdater::create(services, TLWardenUpdater::kIntervalWhenFound,
                                            TLWardenUpdater::kIntervalWhenNothingFound);
        ASSERT_TRUE(m_updater);
        m_updater->finishedObservers.add(ZSelector::createWithMethod(m_reports.get(), &Reports::finished));
        m_updater->setTimerSchedulerForTesting(
            [this](ZRef<ZSelector> fire, double seconds) { m_rescans.emplace_back(std::move(fire), seconds); });
    }
    bool waitForReports(size_t count) {
        return runUntil([&] { return m_reports->lists.size() >= count; });
    }
    double lastDelay() const { return m_rescans.empty() ? -1 : m_rescans.back().second; }
    // Performs the last rescan scheduled, as its timer would.
    void fireRescan() {
        ASSERT_FALSE(m_rescans.empty());
        m_rescans.back().first->perform();
    }

    ZRef<TLWardenUpdater> m_updater;
    ZRef<Reports> m_reports = ZMakeRef(new Reports);
    std::vector<std::pair<ZRef<ZSelector>, double>> m_rescans;
};

// Without stored services the list is VNC on 5900 and Remote Desktop on
// 3389, both offline, and the one line about the default is all that is
// logged.
TEST_F(TLWardenUpdaterTest, DefaultServicesWhenNoneAreStored) {
    ZLogCapture log;
    make(nullptr);
    EXPECT_EQ(describe(m_updater->services()), "vnc:5900 offline, rdp:3389 offline");
    const std::string text = log.text();
    EXPECT_NE(text.find("Adding default VNC service at 5900"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Each service is marked by a probe of its own type on its own port: a VNC
// greeting marks "vnc", an SSH identification "ssh", an accepted connection
// "rdp"; a greeting of the other kind, a closed port, a type without a probe
// and a port that cannot exist stay offline. Something answered: the next
// scan in 180 s.
TEST_F(TLWardenUpdaterTest, EachServiceIsMarkedByItsOwnProbe) {
    ZBannerListener rfb("RFB 003.008\n");
    ZBannerListener ssh("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    ASSERT_TRUE(rfb.isListening() && ssh.isListening());
    const int r = rfb.port(), s = ssh.port(), c = ZProxyTest::freePort();
    ASSERT_GT(c, 0);
    make(servicesOf({{"vnc", r}, {"vnc", c}, {"ssh", s}, {"vnc", s}, {"ssh", r}, {"rdp", r}, {"rdp", c},
                     {"telnet", r}, {"vnc", 70000}}).get());
    ZLogCapture log;
    m_updater->start();
    EXPECT_FALSE(m_updater->isFinished());
    ASSERT_TRUE(waitForReports(1));
    EXPECT_TRUE(m_updater->isFinished());
    const std::string R = std::to_string(r), S_ = std::to_string(s), C = std::to_string(c);
    EXPECT_EQ(m_reports->lists[0], "vnc:" + R + " online, vnc:" + C + " offline, ssh:" + S_ + " online, vnc:" + S_ +
                                       " offline, ssh:" + R + " offline, rdp:" + R + " online, rdp:" + C +
                                       " offline, telnet:" + R + " offline, vnc:70000 offline");
    EXPECT_EQ(describe(m_updater->services()), m_reports->lists[0]);
    const std::string text = log.text();
    for (const std::string& line : {"discovered scanned RFB on " + R, "discovered scanned SSH on " + S_,
                                    "discovered scanned RDP on " + R, std::string("vnc:70000 offline: no such port")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    EXPECT_EQ(lastDelay(), TLWardenUpdater::kIntervalWhenFound);
}

// The rescan scans again: a server gone since is marked offline and the next
// scan comes after 30 s, and again after 30 s while nothing answers. A rescan
// scheduled before stop does nothing.
TEST_F(TLWardenUpdaterTest, RescansFollowWhatAnswered) {
    ZBannerListener rfb("RFB 003.003\n");
    ASSERT_TRUE(rfb.isListening());
    const std::string port = std::to_string(rfb.port());
    make(servicesOf({{"vnc", rfb.port()}}).get());
    m_updater->start();
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(m_reports->lists.back(), "vnc:" + port + " online");
    ASSERT_EQ(m_rescans.size(), 1u);
    EXPECT_EQ(lastDelay(), 180.0);

    rfb.stop();
    fireRescan();
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(m_reports->lists.back(), "vnc:" + port + " offline");
    ASSERT_EQ(m_rescans.size(), 2u);
    EXPECT_EQ(lastDelay(), 30.0);
    fireRescan();
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(lastDelay(), 30.0);

    // A rescan that still ran would start a scan at once.
    m_updater->stop();
    fireRescan();
    EXPECT_TRUE(m_updater->isFinished());
    EXPECT_EQ(m_rescans.size(), 3u);
}

// An empty list is reported at once and again at every rescan, 30 s apart;
// no list at all likewise.
TEST_F(TLWardenUpdaterTest, EmptyListIsReportedAtOnceAndEvery30Seconds) {
    make(servicesOf({{"vnc", 1}}).get());
    m_updater->setServices(ZArray::array().get());
    ASSERT_EQ(m_reports->lists, std::vector<std::string>{""});
    EXPECT_EQ(lastDelay(), 30.0);
    for (size_t round = 2; round <= 3; ++round) {
        fireRescan();
        ASSERT_TRUE(waitForReports(round));
        EXPECT_EQ(m_reports->lists.back(), "");
        EXPECT_EQ(m_rescans.size(), round);
        EXPECT_EQ(lastDelay(), 30.0);
    }
    m_updater->setServices(nullptr);
    EXPECT_EQ(m_reports->lists.back(), "(none)");
    EXPECT_EQ(lastDelay(), 30.0);
}

}  // namespace
