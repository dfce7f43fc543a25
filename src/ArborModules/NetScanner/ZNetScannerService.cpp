#include "ArborModules/NetScanner/ZNetScannerService.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/NetScanner/ZNetScannerServiceRFB.h"
#include "ArborModules/NetScanner/ZNetScannerServiceSSH.h"

Z_DEFINE_CLASS_NAME(ZNetScannerService);

namespace {
constexpr const char* kTag = "ZNetScannerService";
}  // namespace

ZRef<ZNetScannerService> ZNetScannerService::serviceWithType(int32_t kind, int32_t port, bool found, int32_t major,
                                                             int32_t minor) {
    ZRef<ZNetScannerService> service;
    if (kind == kKindRFB)
        service.reset(new ZNetScannerServiceRFB(static_cast<uint32_t>(major), static_cast<uint32_t>(minor)));
    else if (kind == kKindSSH)
        service.reset(new ZNetScannerServiceSSH);
    else
        service.reset(new ZNetScannerService);
    service->m_kind = kind;
    service->m_port = port;
    service->m_isFound = found;
    service->m_state = kStateIdle;
    return service;
}

ZNetScannerService::ZNetScannerService() = default;
ZNetScannerService::~ZNetScannerService() = default;

void* ZNetScannerService::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetScannerService, ZObject>(this, name);
}

ZRef<ZString> ZNetScannerService::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8String("[ZNetScannerService ");
    ZRef<ZSocketEndpoint> endpoint = m_socket ? m_socket->remoteEndpoint() : nullptr;
    if (endpoint)
        text->appendString(endpoint->description().get());
    text->appendFormat(" proto %d valid %d]", m_kind, m_isFound ? 1 : 0);
    return text;
}

uint32_t ZNetScannerService::expectedLength() const { return 0; }

bool ZNetScannerService::validate() { return false; }

void ZNetScannerService::setSocket(ZServerSocket* socket) {
    if (m_socket && m_socket.get() != socket)
        m_socket->close();
    m_socket.reset(socket);
}

bool ZNetScannerService::step(double timeout, double now) {
    // Remote Desktop: the accepted connection is the whole test.
    if (m_kind == kKindRDP) {
        m_isFound = true;
        m_state = kStateFinished;
        return false;
    }
    if (m_state == kStateConnected)
        m_state = kStateReading;
    const uint32_t expected = expectedLength();
    // Never more than the probe still needs.
    const size_t wanted = expected > m_received.size() ? expected - m_received.size() : 0;
    uint8_t buffer[64];
    uint64_t count = 0;
    const ZResult r = wanted == 0 ? ZResult(kZErrEmpty)
                                  : m_socket->read(buffer, std::min(wanted, sizeof buffer), count, nullptr);
    ZRef<ZSocketEndpoint> endpoint = m_socket->remoteEndpoint();
    if (r == ZResult(kZErrEmpty) || (r.ok() && count == 0)) {
        if (now - m_lastActivity > timeout) {
            ZLog(kTag, this, kZLogDebug, "timeout reading from %N", endpoint.get());
            m_state = kStateFinished;
        }
        return false;
    }
    if (r.failed()) {
        ZLog(kTag, this, kZLogDebug, "error %d reading from %N", r.code(), endpoint.get());
        m_state = kStateFinished;
        return true;
    }
    m_received.insert(m_received.end(), buffer, buffer + count);
    m_lastActivity = now;
    if (m_received.size() >= expected) {
        m_isFound = validate();
        m_state = kStateFinished;
    }
    return true;
}
