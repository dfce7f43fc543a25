#include "ArborModules/NetScanner/ZNetScannerPort.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketAddressResolver.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborModules/NetScanner/ZNetScannerServer.h"
#include "ArborModules/NetScanner/ZNetScannerService.h"

Z_DEFINE_CLASS_NAME(ZNetScannerPort);

namespace {
double monotonicSeconds() { return static_cast<double>(ZMonotonicMicroseconds()) / 1e6; }
}  // namespace

ZRef<ZNetScannerPort> ZNetScannerPort::create() { return ZRef<ZNetScannerPort>(new ZNetScannerPort); }

ZNetScannerPort::~ZNetScannerPort() = default;

void* ZNetScannerPort::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetScannerPort, ZNetScannerIPRange>(this, name);
}

void ZNetScannerPort::setProbeTimeout(double seconds) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_probeTimeout = seconds;
}

ZResult ZNetScannerPort::start() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_thread)
        return kZOK;
    // A registered thread keeps the scanner alive while its body runs.
    ZRef<ZThread> thread;
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZNetScannerPort::scan),
                                                "ZNetScannerPort", /*registered=*/true));
    Z_RETURN_IF_FAILED(thread->start());
    m_thread = std::move(thread);
    return kZOK;
}

void ZNetScannerPort::stop() {
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        thread = m_thread;
    }
    if (!thread)
        return;
    thread->cancel();
    // The loop sees the cancellation at its next check; wait unlocked.
    if (ZThread::currentThread().get() != thread.get())
        (void)ZCheckResult(thread->join());  // a failed join is noted; the thread object goes either way
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_thread = nullptr;
}

void ZNetScannerPort::resolveHostNames(ZThread* thread) {
    ZRef<ZArray> hosts = servers();
    if (!hosts)
        return;
    for (uint64_t i = 0; i < hosts->count(); ++i) {
        auto* host = ZConformsTo<ZNetScannerServer>(hosts->objectAtIndexUnretained(i));
        if (!host || !host->isResolving())
            continue;
        ZRef<ZString> name = host->hostName();
        ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
        ZRef<ZArray> addresses;
        if (resolver && name) {
            thread->addCancellable(resolver.get());
            addresses = resolver->resolveHost(name.get());
            thread->removeCancellable(resolver.get());
        }
        // Found or not, the host no longer resolves: a host that has no
        // address is skipped and cannot keep the scan running.
        host->setResolvedAddresses(addresses.get());
    }
}

void ZNetScannerPort::passLocked(std::unique_lock<std::recursive_mutex>& lock, int32_t& open, bool& pending,
                                 bool& progress) {
    const double now = monotonicSeconds();
    ZRef<ZArray> hosts = m_servers;
    const uint64_t hostCount = hosts ? hosts->count() : 0;
    for (uint64_t h = 0; h < hostCount; ++h) {
        ZRef<ZNetScannerServer> host(ZConformsTo<ZNetScannerServer>(hosts->objectAtIndexUnretained(h)));
        if (!host)
            continue;
        ZRef<ZSocketAddress> address = host->address();
        if (!address) {
            if (host->isResolving())
                pending = true;
            continue;
        }
        ZRef<ZMutableArray> probes = host->services();
        for (uint64_t p = 0; p < probes->count(); ++p) {
            ZRef<ZNetScannerService> probe(ZConformsTo<ZNetScannerService>(probes->objectAtIndexUnretained(p)));
            if (!probe || probe->state() == ZNetScannerService::kStateClosed)
                continue;
            pending = true;
            switch (probe->state()) {
                case ZNetScannerService::kStateIdle: {
                    if (open >= m_maxOpenConnections)
                        break;  // a later pass, once a probe has closed
                    ZRef<ZServerSocket> socket = ZSocket::socketWithFamily(address->family(), ZSocket::kKindTCP);
                    ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(address.get(), probe->port());
                    const ZResult r = socket && endpoint ? socket->connect(endpoint.get()) : ZResult(kZErrFail);
                    // Made at once or under way: either way the next pass
                    // polls it.
                    if (r.ok() || r == ZResult(kZErrInProgress)) {
                        ++open;
                        probe->setSocket(socket.get());
                        probe->setLastActivity(now);
                        probe->setState(ZNetScannerService::kStateConnecting);
                        progress = true;
                    } else {
                        if (socket)
                            socket->close();
                        probe->setState(ZNetScannerService::kStateClosed);
                    }
                    break;
                }
                case ZNetScannerService::kStateConnecting: {
                    const ZResult r = probe->socket()->pollConnectWithTimeout(0);
                    if (r == ZResult(kZErrInProgress)) {
                        if (now - probe->lastActivity() > m_probeTimeout) {
                            --open;
                            probe->setState(ZNetScannerService::kStateClosed);
                            probe->setSocket(nullptr);
                        }
                    } else if (r.failed()) {
                        --open;
                        probe->setState(ZNetScannerService::kStateClosed);
                        probe->setSocket(nullptr);
                        progress = true;
                    } else {
                        probe->setLastActivity(now);
                        probe->setState(ZNetScannerService::kStateConnected);
                        progress = probe->step(m_probeTimeout, now);
                    }
                    break;
                }
                case ZNetScannerService::kStateFinished: {
                    if (probe->found()) {
                        lock.unlock();
                        serverFoundObservers.fire(this, host);
                        lock.lock();
                    }
                    --open;
                    probe->setState(ZNetScannerService::kStateClosed);
                    probe->setSocket(nullptr);
                    progress = true;
                    break;
                }
                case ZNetScannerService::kStateConnected:
                case ZNetScannerService::kStateReading:
                    // Assigned, not accumulated: a later probe without
                    // progress ends the pass with the idle delay.
                    progress = probe->step(m_probeTimeout, now);
                    break;
                default:
                    break;
            }
        }
    }
}

void ZNetScannerPort::closeOpenProbesLocked() {
    ZRef<ZArray> hosts = m_servers;
    const uint64_t hostCount = hosts ? hosts->count() : 0;
    for (uint64_t h = 0; h < hostCount; ++h) {
        auto* host = ZConformsTo<ZNetScannerServer>(hosts->objectAtIndexUnretained(h));
        ZRef<ZMutableArray> probes = host ? host->services() : nullptr;
        for (uint64_t p = 0; probes && p < probes->count(); ++p) {
            auto* probe = ZConformsTo<ZNetScannerService>(probes->objectAtIndexUnretained(p));
            if (probe && probe->socket())
                probe->setSocket(nullptr);
        }
    }
}

void ZNetScannerPort::scan() {
    ZRef<ZThread> thread = ZThread::currentThread();
    if (thread)
        resolveHostNames(thread.get());
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    int32_t open = 0;
    bool isCancelled = false;
    for (;;) {
        if (ZThread::isCurrentThreadCancelled()) {
            isCancelled = true;
            break;
        }
        bool pending = false;
        bool progress = false;
        passLocked(lock, open, pending, progress);
        if (ZThread::isCurrentThreadCancelled()) {
            isCancelled = true;
            break;
        }
        if (!pending && !progress)
            break;
        if (!progress) {
            lock.unlock();
            ZThread::sleep(kIdlePassDelay);
            lock.lock();
        }
    }
    closeOpenProbesLocked();
    lock.unlock();
    if (!isCancelled)
        finishedObservers.fire(this);
}
