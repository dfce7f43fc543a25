#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNSLinux.h"

#include <dns_sd.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZBonjourServerMDNSLinux);
Z_REGISTER_IMPLEMENTATION(ZBonjourServerMDNSLinux, ZBonjourServer, &ZBonjourServerMDNSLinux::create, 1);

namespace {

constexpr const char kTag[] = "ZBonjourServerMDNSLinux";
constexpr int kMaximumWaitMilliseconds = 1000;

void probeReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const char*, const char*,
                void*) {}

}  // namespace

ZRef<ZObject> ZBonjourServerMDNSLinux::create() { return ZRef<ZObject>(new ZBonjourServerMDNSLinux); }

void* ZBonjourServerMDNSLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBonjourServerMDNSLinux, ZBonjourServerMDNS>(this, name);
}

ZBonjourServerMDNSLinux::ZBonjourServerMDNSLinux() {
    ZLog(kTag, this, kZLogDebug, "init start");
    // The compatibility library warns on standard error at every call
    // unless told not to.
    setenv("AVAHI_COMPAT_NOWARN", "1", /*overwrite=*/0);
    // The daemon answers when a browse can be set up: the library connects
    // to it over the system bus and fails at once when nobody is there.
    DNSServiceRef probe = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&probe, 0, 0, "_telvane-probe._tcp", nullptr, &probeReply, nullptr);
    if (error == kDNSServiceErr_NoError)
        DNSServiceRefDeallocate(probe);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_isReady = error == kDNSServiceErr_NoError;
    ZLog(kTag, this, kZLogDebug, "init end");
}

ZBonjourServerMDNSLinux::~ZBonjourServerMDNSLinux() {
    std::thread thread;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_isStopping = true;
        thread = std::move(m_thread);
    }
    referencesChanged();
    if (thread.joinable()) {
        // The last reference may go on the thread itself (a parked service
        // holding it): it cannot wait for itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

ZResult ZBonjourServerMDNSLinux::start() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_isReady)
        return kZErrFail;
    if (m_thread.joinable())
        return kZOK;  // started once per process
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return kZErrFail;
    m_thread = std::thread([this] { threadMain(); });
    return kZOK;
}

uint64_t ZBonjourServerMDNSLinux::loopPasses() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_loopPasses;
}

void ZBonjourServerMDNSLinux::referencesChanged() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the thread.
    (void)!::write(m_wakeFd, &one, sizeof one);
}

void ZBonjourServerMDNSLinux::emptyReleaseListLocked() {
    // Released outside the list, since a release may park or remove others.
    std::vector<ZRef<ZObject>> released;
    released.swap(m_releaseList);
    released.clear();
}

void ZBonjourServerMDNSLinux::threadMain() {
    pthread_setname_np(pthread_self(), "MDNS");
    std::unique_lock<std::recursive_mutex> hold(m_lock);
    // References whose descriptor failed; not waited on again.
    std::vector<std::pair<const void*, void*>> broken;
    while (!m_isStopping) {
        ++m_loopPasses;
        emptyReleaseListLocked();
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}};
        std::vector<std::pair<const void*, void*>> waited;
        for (const auto& [owner, reference] : m_references) {
            const int fd = DNSServiceRefSockFD(static_cast<DNSServiceRef>(reference));
            if (fd < 0 || std::find(broken.begin(), broken.end(), std::make_pair(owner, reference)) != broken.end())
                continue;
            fds.push_back({fd, POLLIN, 0});
            waited.emplace_back(owner, reference);
        }
        hold.unlock();
        const int ready = ::poll(fds.data(), fds.size(), kMaximumWaitMilliseconds);
        const int pollError = errno;
        hold.lock();
        if (m_isStopping)
            break;
        if (ready < 0) {
            if (pollError == EINTR)
                continue;
            ZLog(kTag, this, kZLogDebug, "wait failed with error %d", pollError);
            break;
        }
        if (fds[0].revents) {
            uint64_t count;
            (void)!::read(m_wakeFd, &count, sizeof count);  // only the wake-up matters
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const auto& [owner, reference] = waited[i - 1];
            // Only a reference still registered under the same owner: a
            // service may have gone while the lock was free.
            auto current = m_references.find(owner);
            if (current == m_references.end() || current->second != reference)
                continue;
            if (!(fds[i].revents & POLLIN) ||
                DNSServiceProcessResult(static_cast<DNSServiceRef>(reference)) != kDNSServiceErr_NoError) {
                ZLog(kTag, this, kZLogDebug, "a registration's connection failed");
                broken.emplace_back(owner, reference);
            }
        }
        // Forget broken entries whose owners are gone.
        std::erase_if(broken, [this](const std::pair<const void*, void*>& entry) {
            auto current = m_references.find(entry.first);
            return current == m_references.end() || current->second != entry.second;
        });
    }
    emptyReleaseListLocked();
}
