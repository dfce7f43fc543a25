#include "Service/Cloud/TLHyperUDP.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOUDPStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Cloud/TLHyperCandidates.h"

Z_DEFINE_CLASS_NAME(TLHyperUDP);

namespace {

constexpr const char* kTag = TLHyperUDP::kLogTag;

// The object's description as UTF-8 for a log line; "(null)" for none.
struct Described {
    explicit Described(const ZObject* object) : m_text(object ? object->description() : nullptr) {}
    const char* c_str() const { return m_text && m_text->UTF8String() ? m_text->UTF8String() : "(null)"; }
    ZRef<ZString> m_text;
};

}  // namespace

TLHyperUDP::~TLHyperUDP() {
    stop();
    ZLog(kTag, this, kZLogDebug, "~TLHyperUDP");
}

void* TLHyperUDP::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperUDP, ZObject>(this, name); }

ZRef<TLHyperUDP> TLHyperUDP::create(const ZString* session, const ZArray* targets, double failSeconds,
                                    std::vector<uint16_t> ports, bool arePortsGiven) {
    if (!session)
        return nullptr;
    ZRef<TLHyperUDP> probe(new TLHyperUDP);
    probe->m_session.reset(const_cast<ZString*>(session));
    for (uint64_t i = 0; targets && i < targets->count(); ++i) {
        ZHostEndpoint* target = ZConformsTo<ZHostEndpoint>(targets->objectAtIndexUnretained(i));
        if (!target) {
            ZLog(kTag, probe.get(), kZLogDebug, "target %llu is no host endpoint, skipped", static_cast<unsigned long long>(i));
            continue;
        }
        Target entry;
        entry.host.reset(target->host());
        entry.port = target->port();
        probe->m_targets.push_back(std::move(entry));
    }
    probe->m_failSeconds = failSeconds;
    probe->m_ports = std::move(ports);
    probe->m_arePortsGiven = arePortsGiven;
    ZLog(kTag, probe.get(), kZLogDebug, "targets %s", Described(targets).c_str());
    return probe;
}

// MARK: Start, stop, results

ZResult TLHyperUDP::start(ZRunLoop* runLoop) {
    if (!runLoop || m_isStarted || m_isStopped)
        return kZErrInvalidArguments;
    m_isStarted = true;
    m_runLoop.reset(runLoop);
    m_isResolving = true;
    for (Target& target : m_targets) {
        target.resolveId =
            runLoop->resolveAsync(target.host.get(), ZSelector::createWithMethod(this, &TLHyperUDP::didResolve), kTag);
        if (target.resolveId < 0)
            ZLog(kTag, this, kZLogDebug, "resolving %s refused", target.host->UTF8String());
        else
            ++m_pendingResolves;
    }
    if (m_pendingResolves > 0)
        return kZOK;
    // Nothing will complete: the failure is told from the loop, as every
    // other result is.
    m_isResolving = false;
    (void)runLoop->performSelector(ZSelector::createWithMethod(this, &TLHyperUDP::reportNoTargets),
                                   /*runNow=*/false);  // a stopped loop drops it with the probe
    return kZErrNotFound;
}

void TLHyperUDP::reportNoTargets() {
    ZLog(kTag, this, kZLogDebug, "no UDP target resolved, failing");
    fail(kZErrNotFound);
}

void TLHyperUDP::stop() {
    if (m_isStopped)
        return;
    m_isStopped = true;
    if (m_runLoop && m_repeatTimer >= 0)
        m_runLoop->removeTimer(m_repeatTimer);
    m_repeatTimer = -1;
    if (m_runLoop && m_failTimer >= 0) {
        m_runLoop->removeTimer(m_failTimer);
        ZLog(kTag, this, kZLogDebug, "fail timer stopped");
    }
    m_failTimer = -1;
    for (Target& target : m_targets) {
        if (m_runLoop && target.resolveId >= 0)
            m_runLoop->cancelResolve(target.resolveId);
        target.resolveId = -1;
    }
    m_pendingResolves = 0;
    if (m_stream)
        m_stream->stopReading();
}

void TLHyperUDP::finish(TLHyperNATType type, const std::vector<ZRef<ZSocketEndpoint>>& candidates) {
    if (m_isStopped)
        return;
    ZRef<TLHyperUDP> protect(this);
    stop();
    m_natType = type;
    m_candidates = candidateStrings(candidates);
    ZLog(kTag, this, kZLogDebug, "finished: NAT %d, candidates %s", static_cast<int>(type), Described(m_candidates.get()).c_str());
    finishObservers.fire(this, static_cast<int32_t>(type), m_candidates);
}

void TLHyperUDP::fail(ZResult code) {
    if (m_isStopped)
        return;
    ZRef<TLHyperUDP> protect(this);
    stop();
    m_failureCode = code;
    failureObservers.fire(this, code.code());
}

void TLHyperUDP::failTimerFired(ZRunLoop*, int64_t) {
    m_failTimer = -1;
    ZLog(kTag, this, kZLogDebug, "no NAT class within %.1f s", m_failSeconds);
    fail(kZErrTimeout);
}

// MARK: Resolution and binding

void TLHyperUDP::didResolve(int64_t resolveId, ZString* host, ZArray* addresses) {
    if (m_isStopped || !m_isResolving)
        return;
    Target* target = nullptr;
    for (Target& t : m_targets)
        target = !target && t.resolveId == resolveId ? &t : target;
    if (!target)
        return;
    target->resolveId = -1;
    --m_pendingResolves;
    ZSocketAddress* first = addresses && addresses->count() > 0
                                ? ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(0))
                                : nullptr;
    if (first) {
        ZRef<ZString> text = first->stringValue();
        ZLog(kTag, this, kZLogDebug, "resolved %s -> %s", Described(host).c_str(), text ? text->UTF8String() : "(null)");
        target->resolved = ZSocketEndpoint::endpointWithAddress(first, target->port);
    } else {
        ZLog(kTag, this, kZLogDebug, "%s did not resolve; left out", Described(host).c_str());
    }
    if (m_pendingResolves > 0)
        return;
    m_isResolving = false;
    // Only the targets that resolved stay, in their order; every index
    // from here on counts in that list.
    std::erase_if(m_targets, [](const Target& t) { return !t.resolved; });
    if (m_targets.empty()) {
        reportNoTargets();
        return;
    }
    bind();
}

void TLHyperUDP::bind() {
    ZSocketAddress* first = m_targets.front().resolved->address();
    ZRef<ZSocketAddress> any = first && first->family() == ZSocketAddress::kFamilyIPv6
                                   ? ZSocketAddress::anyIPv6Address()
                                   : ZSocketAddress::anyIPv4Address();
    ZRef<ZServerSocket> socket;
    for (uint16_t port : m_ports) {
        ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(any.get(), port);
        socket = endpoint ? ZSocket::udpSocketBoundToEndpoint(endpoint.get()) : nullptr;
        if (socket) {
            ZLog(kTag, this, kZLogDebug, "selected UDP port %d", static_cast<int>(port));
            break;
        }
    }
    if (!m_ports.empty() && !socket)
        ZLog(kTag, this, kZLogDebug, "failed to obtain UDP in specified port range");
    if (!socket) {
        if (m_arePortsGiven) {
            ZLog(kTag, this, kZLogDebug, "we have UDP port range, but failed to allocate any port, failing");
            fail(kZErrAddressInUse);
            return;
        }
        ZLog(kTag, this, kZLogDebug, "we don't have UDP port range, using any system allowed");
        ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(any.get(), 0);
        socket = endpoint ? ZSocket::udpSocketBoundToEndpoint(endpoint.get()) : nullptr;
    }
    m_socket = socket;
    if (socket) {
        m_localEndpoint = socket->localEndpoint();
        if (m_localEndpoint)
            ZLog(kTag, this, kZLogDebug, "bound udp %p at %s", static_cast<void*>(socket.get()),
                 Described(m_localEndpoint.get()).c_str());
        else
            ZLog(kTag, this, kZLogDebug, "failed to bind udp!");
    }
    m_stream = socket && m_localEndpoint ? ZIOUDPStream::streamWithSocket(socket.get()) : nullptr;
    if (!m_stream) {
        fail(kZErrFail);
        return;
    }
    m_repeatTimer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperUDP::repeatTimerFired),
                                        kRepeatSeconds, /*repeats=*/true, kRepeatTimerName);
    m_failTimer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperUDP::failTimerFired), m_failSeconds,
                                      /*repeats=*/false, kFailTimerName);
    sendProbe(0);
    m_stream->readAsync(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperUDP::didReadDatagram));
}

// MARK: Probing

void TLHyperUDP::sendProbe(size_t index) {
    Target& target = m_targets[index];
    ZRef<ZData> datagram = TLHyperUDPProbe::datagram(m_session.get(), m_localEndpoint.get(), target.tries,
                                                     ZDate::timeIntervalSinceReferenceDate());
    ++target.tries;
    ZLog(kTag, this, kZLogDebug, "target %s, tries %lld", Described(target.resolved.get()).c_str(),
         static_cast<long long>(target.tries));
    if (!datagram) {
        ZLog(kTag, this, kZLogDebug, "send datagram fail: no probe built");
        return;
    }
    if (datagram->length() > TLHyperUDPProbe::kLargestDatagram)
        ZLog(kTag, this, kZLogDebug, "datagram too big");
    const ZResult sent = m_socket->sendTo(datagram->bytes(), datagram->length(), 0, target.resolved.get());
    if (sent.failed())
        ZLog(kTag, this, kZLogDebug, "send datagram fail");
    ZLog(kTag, this, kZLogDebug, "target sent");
}

void TLHyperUDP::repeatTimerFired(ZRunLoop*, int64_t) {
    if (m_isStopped || m_targets.empty())
        return;
    if (m_targets[m_currentTarget].tries >= kTriesPerTarget) {
        ZLog(kTag, this, kZLogDebug, "max tries exceeded for target %d", static_cast<int>(m_currentTarget));
        nextTarget();
        return;
    }
    sendProbe(m_currentTarget);
}

void TLHyperUDP::nextTarget() {
    // The list holds only resolved targets, so the probe never steps past
    // the last one that can be reached.
    if (m_currentTarget + 1 >= m_targets.size()) {
        ZLog(kTag, this, kZLogDebug, "no more targets");
        return;
    }
    ++m_currentTarget;
    sendProbe(m_currentTarget);
}

// MARK: Replies

void TLHyperUDP::didReadDatagram(ZIOUDPStream* stream, ZSocketEndpoint* sender, ZData* data, ZResult result) {
    if (m_isStopped)
        return;
    if (result.ok() && data) {
        TLHyperUDPProbe::Reply reply;
        const TLHyperUDPProbe::Status status = TLHyperUDPProbe::readReply(data->bytes(), data->length(), reply);
        size_t index = m_targets.size();
        if (status == TLHyperUDPProbe::Status::kNotPropertyList) {
            ZLog(kTag, this, kZLogDebug, "datagram read fail (%s from %s)", TLHyperUDPProbe::statusName(status),
                 Described(sender).c_str());
        } else if (status == TLHyperUDPProbe::Status::kNotDictionary || !sender) {
            ZLog(kTag, this, kZLogDebug, "datagram from %s ignored: %s", Described(sender).c_str(),
                 sender ? TLHyperUDPProbe::statusName(status) : "no sender");
        } else if (!reply.session || !reply.session->isEqual(m_session.get())) {
            ZLog(kTag, this, kZLogDebug, "got datagram with wrong session");
        } else {
            ZLog(kTag, this, kZLogDebug, "got datagram from %s", Described(sender).c_str());
            for (size_t i = 0; i < m_targets.size() && index == m_targets.size(); ++i)
                index = sender->isEqual(m_targets[i].resolved.get()) ? i : index;
            if (index == m_targets.size()) {
                ZLog(kTag, this, kZLogDebug, "unknown target %s", Described(sender).c_str());
            } else if (status != TLHyperUDPProbe::Status::kOK) {
                // Without both keys the reply cannot be compared; an earlier
                // good reply of the target stays.
                ZLog(kTag, this, kZLogDebug, "reply from %s ignored: %s", Described(sender).c_str(),
                     TLHyperUDPProbe::statusName(status));
                index = m_targets.size();
            } else {
                ZLog(kTag, this, kZLogDebug, "it is reply %s", Described(sender).c_str());
                m_targets[index].hasReply = true;
                m_targets[index].reply = std::move(reply);
                ZRef<TLHyperUDP> protect(this);
                if (evaluateReplies(index))
                    return;
            }
        }
    }
    if (!m_isStopped && m_stream)
        m_stream->readAsync(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperUDP::didReadDatagram));
}

bool TLHyperUDP::evaluateReplies(size_t index) {
    size_t later = m_targets.size();
    for (size_t i = m_targets.size(); i-- > 0 && later == m_targets.size();)
        later = m_targets[i].hasReply ? i : later;
    const TLHyperUDPProbe::Reply& laterReply = m_targets[later].reply;
    if (laterReply.port == m_localEndpoint->port() && isOwnAddress(laterReply.address.get())) {
        finish(kTLHyperNATNone, {TLHyperUDPProbe::reportedEndpoint(laterReply)});
        return true;
    }
    size_t earlier = later;
    for (size_t i = later; i-- > 0 && earlier == later;)
        earlier = m_targets[i].hasReply ? i : earlier;
    if (earlier != later) {
        Classification result = classifyNAT(m_targets[earlier].reply, laterReply);
        const bool isDecisive = result.type == kTLHyperNATSamePort || result.type == kTLHyperNATPortUp ||
                                result.type == kTLHyperNATPortDown;
        if (isDecisive || m_currentTarget + 1 == m_targets.size()) {
            finish(result.type, result.candidates);
            return true;
        }
    }
    if (index == m_currentTarget)
        nextTarget();
    else
        sendProbe(m_currentTarget);
    return false;
}

TLHyperUDP::Classification TLHyperUDP::classifyNAT(const TLHyperUDPProbe::Reply& earlier,
                                                   const TLHyperUDPProbe::Reply& later) {
    Classification result;
    if (!earlier.address || !later.address || !earlier.address->isEqual(later.address.get())) {
        result.type = kTLHyperNATAddressChanges;
        return result;
    }
    const int32_t f = earlier.port;
    const int32_t g = later.port;
    std::vector<int32_t> ports;
    if (g == f) {
        ZLog(kTag, nullptr, kZLogDebug, "same port case %d", static_cast<int>(f));
        result.type = kTLHyperNATSamePort;
        ports = {g};
    } else if (g - f >= 1 && g - f <= 3) {
        result.type = kTLHyperNATPortUp;
        ports = {g + 1, g + 2, g + 3};
    } else if (f - g >= 1 && f - g <= 3) {
        result.type = kTLHyperNATPortDown;
        ports = {g - 1, g - 2, g - 3};
    } else {
        ZLog(kTag, nullptr, kZLogDebug, "random port case %d %d", static_cast<int>(f), static_cast<int>(g));
        result.type = kTLHyperNATPortRandom;
        ports = {g, f};
    }
    // A guess past either end of the port range names no endpoint.
    for (int32_t port : ports) {
        if (port >= 1 && port <= 65535)
            result.candidates.push_back(ZSocketEndpoint::endpointWithAddress(later.address.get(), port));
    }
    return result;
}

ZRef<ZArray> TLHyperUDP::candidateStrings(const std::vector<ZRef<ZSocketEndpoint>>& endpoints) {
    ZRef<ZMutableArray> strings = ZMutableArray::array();
    for (const ZRef<ZSocketEndpoint>& endpoint : endpoints) {
        ZRef<ZString> text = endpoint ? TLHyperCandidates::udpCandidate(endpoint->address(), endpoint->port()) : nullptr;
        if (strings && text)
            (void)strings->addObject(text.get());  // a shorter list only loses a candidate
    }
    return strings;
}

bool TLHyperUDP::isOwnAddress(const ZSocketAddress* address) const {
    ZRef<ZArray> own = localAddresses();
    for (uint64_t i = 0; address && own && i < own->count(); ++i) {
        if (address->isEqual(own->objectAtIndexUnretained(i)))
            return true;
    }
    return false;
}

ZRef<ZArray> TLHyperUDP::localAddresses() const {
    return m_localAddresses ? m_localAddresses() : TLHyperCandidates::interfaceAddresses();
}
