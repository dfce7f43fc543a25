#include "ArborModules/Sockets/ZSocksProxyClient.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketAddressResolver.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

Z_DEFINE_CLASS_NAME(ZSocksProxyClient);
// After the HTTP client, which registers first at the same priority.
Z_REGISTER_IMPLEMENTATION(ZSocksProxyClient, ZProxyClient, &ZSocksProxyClient::create, 1);

namespace {

constexpr uint8_t kSocks5Version = 0x05;
constexpr uint8_t kSocks4Version = 0x04;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodPassword = 0x02;
constexpr uint8_t kMethodRefused = 0xFF;
constexpr uint8_t kPasswordVersion = 0x01;
constexpr uint8_t kAddressIPv4 = 0x01;
constexpr uint8_t kAddressName = 0x03;
constexpr uint8_t kAddressIPv6 = 0x04;
constexpr uint8_t kSocks4Granted = 90;
// A length byte carries at most this many bytes of a name or credential.
constexpr uint64_t kMaxFieldLength = 255;

// The UTF-8 bytes of a string; empty for null.
std::string_view utf8Bytes(const ZString* text, ZRef<ZData>& holder) {
    holder = text ? text->dataUsingEncoding(kZStringEncodingUTF8) : nullptr;
    if (!holder || holder->length() == 0)
        return {};
    return {static_cast<const char*>(holder->bytes()), static_cast<size_t>(holder->length())};
}

// A length byte followed by the field's bytes; false when it does not fit.
bool appendField(std::vector<uint8_t>& out, std::string_view field) {
    if (field.size() > kMaxFieldLength)
        return false;
    out.push_back(static_cast<uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
    return true;
}

bool appendPort(std::vector<uint8_t>& out, int32_t port) {
    if (port < 0 || port > 0xFFFF)
        return false;
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port & 0xFF));
    return true;
}

}  // namespace

ZSocksProxyClient::ZSocksProxyClient() = default;
ZSocksProxyClient::~ZSocksProxyClient() = default;

ZRef<ZObject> ZSocksProxyClient::create() { return ZRef<ZObject>(new ZSocksProxyClient); }

void* ZSocksProxyClient::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocksProxyClient, ZProxyClient>(this, name);
}

bool ZSocksProxyClient::canHandle(ZProxyInfo* proxy) {
    if (!proxy)
        return false;
    const ZString* scheme = proxy->scheme();
    return isScheme(scheme, "socks") || isScheme(scheme, "socks4") || isScheme(scheme, "socks5");
}

ZRef<ZInputStream> ZSocksProxyClient::inputStream() {
    Lock lock(m_lock);
    return m_input;
}

ZRef<ZOutputStream> ZSocksProxyClient::outputStream() {
    Lock lock(m_lock);
    return m_output;
}

// MARK: Requests

ZResult ZSocksProxyClient::makeAuthenticationRequest(const ZString* user, const ZString* password, Bytes& out) {
    ZRef<ZData> userHolder, passwordHolder;
    const std::string_view userBytes = utf8Bytes(user, userHolder);
    const std::string_view passwordBytes = utf8Bytes(password, passwordHolder);
    out.clear();
    out.push_back(kPasswordVersion);
    if (!appendField(out, userBytes)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "username too long");
        out.clear();
        return kZErrFail;
    }
    if (!appendField(out, passwordBytes)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "password too long");
        out.clear();
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSocksProxyClient::makeConnectRequest(ZHostEndpoint* target, Bytes& out) {
    ZRef<ZData> holder;
    const std::string_view host = utf8Bytes(target ? target->host() : nullptr, holder);
    out = {kSocks5Version, kCommandConnect, 0x00, kAddressName};
    // The proxy resolves the name; an empty one names nothing.
    if (host.empty() || !appendField(out, host)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "address too long");
        out.clear();
        return kZErrFail;
    }
    if (!appendPort(out, target->port())) {
        out.clear();
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSocksProxyClient::prepareSocks5Locked(ZHostEndpoint* target, const ZString* user, const ZString* password,
                                               bool buildAll, Bytes& greeting) {
    m_offersPassword = user && password && user->length() > 0 && password->length() > 0;
    greeting = {kSocks5Version, static_cast<uint8_t>(m_offersPassword ? 2 : 1), kMethodNone};
    if (m_offersPassword)
        greeting.push_back(kMethodPassword);
    m_step = Step::kGreeting;
    m_target.reset(target);
    m_authenticationRequest.clear();
    m_connectRequest.clear();
    if (!buildAll)
        return kZOK;
    // Everything is built now, so that nothing is sent of a request that
    // cannot be finished.
    if (m_offersPassword)
        Z_RETURN_IF_FAILED(makeAuthenticationRequest(user, password, m_authenticationRequest));
    return ZCheckResult(makeConnectRequest(target, m_connectRequest));
}

// MARK: Replies

void ZSocksProxyClient::setSocks4AddressesLocked(ZArray* addresses) {
    m_socks4Addresses.clear();
    for (uint64_t i = 0, count = addresses ? addresses->count() : 0; i < count; ++i) {
        ZSocketAddress* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
        // SOCKS 4 carries IPv4 addresses only.
        if (address && address->family() == ZSocketAddress::kFamilyIPv4)
            m_socks4Addresses.push_back(address->ipv4Address());
    }
}

ZSocksProxyClient::Action ZSocksProxyClient::nextSocks4AddressLocked() {
    Action action;
    if (m_socks4Addresses.empty()) {
        action.isDone = true;
        if (m_isAsync) {
            ZLog(kLogTag, this, kZLogDebug, "out of addresses");
            action.result = kZErrProxyFailed;
        } else {
            action.result = kZErrFail;
        }
        return action;
    }
    const uint32_t address = m_socks4Addresses.front();
    m_socks4Addresses.erase(m_socks4Addresses.begin());
    action.send = m_socks4Prefix;
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));  // already in network order
    action.send.insert(action.send.end(), bytes, bytes + sizeof(bytes));
    action.send.push_back(0x00);  // empty user id
    action.readLength = 8;
    m_step = Step::kSocks4;
    return action;
}

ZSocksProxyClient::Action ZSocksProxyClient::evaluateReplyLocked() {
    Action action;
    auto fail = [&action](ZResult code) {
        action.isDone = true;
        action.result = code;
        return action;
    };
    // Every read is of exactly m_readLength bytes, the length the step
    // asked for; a reply cut short has ended the exchange before here.
    const uint8_t* reply = m_reply;
    switch (m_step) {
    case Step::kGreeting:
    case Step::kAuthentication: {
        if (m_step == Step::kGreeting) {
            if (reply[0] != kSocks5Version) {
                ZLog(kLogTag, this, kZLogDebug, "wrong socks version reply");
                return fail(kZErrProxyFailed);
            }
            if (reply[1] == kMethodRefused) {
                ZLog(kLogTag, this, kZLogDebug, "no valid auth");
                return fail(kZErrProxyNoMethod);
            }
            if (reply[1] == kMethodPassword && m_offersPassword) {
                if (m_authenticationRequest.empty())
                    return fail(kZErrFail);  // could not be built (logged then)
                action.send = m_authenticationRequest;
                action.readLength = 2;
                m_step = Step::kAuthentication;
                return action;
            }
            // Only the methods offered may be chosen.
            if (reply[1] != kMethodNone)
                return fail(kZErrProxyAuthFailed);
        } else if (reply[1] != 0) {
            ZLog(kLogTag, this, kZLogDebug, "auth is failed");
            return fail(kZErrProxyAuthFailed);
        }
        if (m_connectRequest.empty() && makeConnectRequest(m_target.get(), m_connectRequest).failed())
            return fail(kZErrFail);
        action.send = m_connectRequest;
        action.readLength = 4;
        m_step = Step::kConnectHead;
        return action;
    }
    case Step::kConnectHead:
        if (reply[0] != kSocks5Version) {
            ZLog(kLogTag, this, kZLogDebug, "wrong socks version reply");
            return fail(kZErrProxyFailed);
        }
        if (reply[1] != 0) {
            ZLog(kLogTag, this, kZLogDebug, "not request granted, error code %d", static_cast<int>(reply[1]));
            return fail(kZErrProxyFailed);
        }
        // The bound address and the port follow; their length is the type's.
        m_step = Step::kConnectTail;
        switch (reply[3]) {
        case kAddressIPv4:
            action.readLength = 4 + 2;
            return action;
        case kAddressIPv6:
            action.readLength = 16 + 2;
            return action;
        case kAddressName:
            action.readLength = 1;
            m_step = Step::kConnectNameLength;
            return action;
        default:
            ZLog(kLogTag, this, kZLogDebug, "unknown address type %d", static_cast<int>(reply[3]));
            return fail(kZErrProxyFailed);
        }
    case Step::kConnectNameLength:
        // At most 255 + 2 bytes, within the reply buffer.
        action.readLength = uint64_t(reply[0]) + 2;
        m_step = Step::kConnectTail;
        return action;
    case Step::kConnectTail:
        action.isDone = true;
        return action;
    case Step::kSocks4:
        if (reply[0] != 0) {
            ZLog(kLogTag, this, kZLogDebug, "wrong socks version reply");
            return fail(kZErrProxyFailed);
        }
        if (reply[1] == kSocks4Granted) {
            action.isDone = true;
            return action;
        }
        if (m_isAsync)
            ZLog(kLogTag, this, kZLogDebug, "not request granted, error code %d", static_cast<int>(reply[1]));
        else
            ZLog(kLogTag, this, kZLogDebug, "socks4 answer %d", static_cast<int>(reply[1]));
        // The next address, on the same connection.
        return nextSocks4AddressLocked();
    }
    return fail(kZErrFail);
}

// MARK: Synchronous exchange

ZResult ZSocksProxyClient::connectThroughProxy(const ZString* scheme, ZInputStream* input, ZOutputStream* output,
                                               ZHostEndpoint* target, const ZString* user, const ZString* password) {
    if (!input || !output || !target || !scheme)
        return kZErrInvalidArguments;
    ZRef<ZSocksProxyClient> protect(this);
    Lock lock(m_lock);
    m_input.reset(input);
    m_output.reset(output);
    m_isAsync = false;
    if (m_isCancelled)
        return kZErrCancelled;

    if (!isScheme(scheme, "socks4")) {
        Bytes greeting;
        // A request that does not fit fails the exchange only once the
        // proxy's answer calls for it: the login is built now (left empty
        // when it does not fit), the connect request when it is due.
        Z_RETURN_IF_FAILED(prepareSocks5Locked(target, user, password, /*buildAll=*/false, greeting));
        if (m_offersPassword)
            (void)makeAuthenticationRequest(user, password, m_authenticationRequest);  // judged at method 0x02
        Action first;
        first.send = std::move(greeting);
        first.readLength = 2;
        lock.unlock();
        return runSync(std::move(first));
    }

    m_socks4Prefix = {kSocks4Version, kCommandConnect};
    if (!appendPort(m_socks4Prefix, target->port()))
        return ZCheckResult(kZErrFail);
    ZRef<ZString> host(target->host());
    lock.unlock();
    ZRef<ZArray> addresses = resolveTarget(host.get());
    lock.lock();
    if (m_isCancelled)
        return kZErrCancelled;
    setSocks4AddressesLocked(addresses.get());
    Action first = nextSocks4AddressLocked();
    lock.unlock();
    return runSync(std::move(first));
}

ZRef<ZArray> ZSocksProxyClient::resolveTarget(ZString* host) {
    // A numeric target is its own address; a name goes to the resolver,
    // which cancel can wake.
    if (ZRef<ZSocketAddress> numeric = ZSocketAddress::addressWithString(host))
        return ZArray::arrayWithObject(numeric.get());
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    if (!resolver)
        return nullptr;
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return nullptr;
        m_resolver = resolver;
    }
    ZRef<ZArray> addresses = resolver->resolveHost(host);
    Lock lock(m_lock);
    m_resolver = nullptr;
    return addresses;
}

ZResult ZSocksProxyClient::runSync(Action action) {
    uint8_t buffer[sizeof(m_reply)];
    for (;;) {
        if (action.isDone)
            return ZCheckResult(action.result);
        ZRef<ZInputStream> input;
        ZRef<ZOutputStream> output;
        {
            Lock lock(m_lock);
            input = m_input;
            output = m_output;
        }
        ZResult step = action.send.empty() ? ZResult(kZOK) : output->write(action.send.data(), action.send.size());
        uint64_t count = 0;
        if (step.ok())
            step = input->readFully(buffer, action.readLength, &count);
        Lock lock(m_lock);
        // A cancel closes the streams: whatever they answered then, the
        // exchange was cancelled.
        if (m_isCancelled)
            return kZErrCancelled;
        if (step.failed())
            return ZCheckResult(step);
        if (count != action.readLength)
            return ZCheckResult(kZErrEOF);
        std::memcpy(m_reply, buffer, action.readLength);
        m_readLength = action.readLength;
        action = evaluateReplyLocked();
    }
}

void ZSocksProxyClient::cancel() {
    ZRef<ZSocketAddressResolver> resolver;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;
    {
        Lock lock(m_lock);
        m_isCancelled = true;
        resolver = m_resolver;
        input = m_input;
        output = m_output;
    }
    // Each wakes the step a synchronous exchange waits in.
    if (resolver)
        resolver->cancel();
    if (input)
        input->cancel();
    if (output)
        output->cancel();
}

// MARK: Asynchronous exchange

ZResult ZSocksProxyClient::connectThroughProxyAsync(ZRunLoop* runLoop, const ZString* scheme, ZInputStream* input,
                                                    ZOutputStream* output, ZHostEndpoint* target,
                                                    const ZString* user, const ZString* password,
                                                    ZRef<ZSelector> completion) {
    if (!runLoop || !scheme || !input || !output || !target)
        return kZErrInvalidArguments;
    if (!ZConformsTo<MOutputStreamAsyncWrite>(output))
        return ZCheckResult(kZErrFail);
    ZRef<ZSocksProxyClient> protect(this);
    Lock lock(m_lock);
    m_input.reset(input);
    m_output.reset(output);
    m_runLoop.reset(runLoop);
    m_isAsync = true;
    m_isCancelled = false;

    if (isScheme(scheme, "socks4")) {
        m_socks4Prefix = {kSocks4Version, kCommandConnect};
        if (!appendPort(m_socks4Prefix, target->port()))
            return ZCheckResult(kZErrFail);
        m_completion = std::move(completion);
        // Marked before it starts: the loop may deliver it before the id is
        // noted below.
        m_isResolving = true;
        lock.unlock();
        const int64_t resolveId = startTargetResolve(runLoop, target->host());
        lock.lock();
        if (resolveId < 0) {
            m_isResolving = false;
            m_completion = nullptr;
            return ZCheckResult(kZErrFail);
        }
        if (m_isResolving)
            m_resolveId = resolveId;
        return kZOK;
    }

    Action first;
    Z_RETURN_IF_FAILED(prepareSocks5Locked(target, user, password, /*buildAll=*/true, first.send));
    first.readLength = 2;
    m_completion = std::move(completion);
    m_readLength = first.readLength;
    MOutputStreamAsyncWrite* writer = ZConformsTo<MOutputStreamAsyncWrite>(output);
    lock.unlock();
    ZResult started = writer->writeAsync(runLoop, first.send.data(), first.send.size(),
                                         ZSelector::createWithMethod(this, &ZSocksProxyClient::writeFinished));
    if (started.failed()) {
        lock.lock();
        m_completion = nullptr;
        return ZCheckResult(started);
    }
    return kZOK;
}

void ZSocksProxyClient::sendAsync(Action action) {
    if (action.isDone) {
        finishAsync(action.result);
        return;
    }
    ZRef<ZRunLoop> runLoop;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;
    {
        Lock lock(m_lock);
        if (!m_completion)
            return;  // cancelled
        runLoop = m_runLoop;
        input = m_input;
        output = m_output;
        m_readLength = action.readLength;
    }
    ZResult started;
    if (action.send.empty()) {
        // The reply's length is known only from the bytes read so far.
        started = input->readAsyncWithCallback(runLoop.get(), m_reply, action.readLength,
                                               ZSelector::createWithMethod(this, &ZSocksProxyClient::readFinished));
    } else {
        MOutputStreamAsyncWrite* writer = ZConformsTo<MOutputStreamAsyncWrite>(output);
        started = writer->writeAsync(runLoop.get(), action.send.data(), action.send.size(),
                                     ZSelector::createWithMethod(this, &ZSocksProxyClient::writeFinished));
    }
    if (started.failed())
        finishAsync(started);
}

void ZSocksProxyClient::writeFinished(ZResult result) {
    ZRef<ZSocksProxyClient> protect(this);
    if (result.failed()) {
        finishAsync(result);
        return;
    }
    Action read;
    {
        Lock lock(m_lock);
        read.readLength = m_readLength;
    }
    sendAsync(std::move(read));
}

void ZSocksProxyClient::readFinished(ZResult result) {
    ZRef<ZSocksProxyClient> protect(this);
    if (result.failed()) {
        finishAsync(result);
        return;
    }
    Action next;
    {
        Lock lock(m_lock);
        if (!m_completion)
            return;  // cancelled
        next = evaluateReplyLocked();
    }
    sendAsync(std::move(next));
}

int64_t ZSocksProxyClient::startTargetResolve(ZRunLoop* runLoop, ZString* host) {
    return runLoop->resolveAsync(host, ZSelector::createWithMethod(this, &ZSocksProxyClient::targetResolved), kLogTag);
}

void ZSocksProxyClient::targetResolved(int64_t, ZString*, ZArray* addresses) {
    ZRef<ZSocksProxyClient> protect(this);
    Action next;
    {
        Lock lock(m_lock);
        if (!m_isResolving)
            return;  // dropped by cancelConnect
        m_isResolving = false;
        m_resolveId = -1;
        if (m_isCancelled) {
            next.isDone = true;
            next.result = kZErrCancelled;
        } else if (!addresses || addresses->count() == 0) {
            ZLog(kLogTag, this, kZLogDebug, "resolver fail");
            next.isDone = true;
            next.result = kZErrProxyFailed;
        } else {
            setSocks4AddressesLocked(addresses);
            next = nextSocks4AddressLocked();
        }
    }
    sendAsync(std::move(next));
}

void ZSocksProxyClient::finishAsync(ZResult result) {
    ZRef<ZSelector> completion;
    {
        Lock lock(m_lock);
        completion = std::move(m_completion);
        m_runLoop = nullptr;
    }
    performCompletion(std::move(completion), result);
}

void ZSocksProxyClient::cancelConnect() {
    ZRef<ZRunLoop> runLoop;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;
    int64_t resolveId = -1;
    {
        Lock lock(m_lock);
        m_isCancelled = true;
        m_completion = nullptr;
        runLoop = std::move(m_runLoop);
        resolveId = std::exchange(m_resolveId, -1);
        m_isResolving = false;
        input = m_input;
        output = m_output;
    }
    if (runLoop && resolveId >= 0)
        runLoop->cancelResolve(resolveId);
    if (input)
        input->cancelAsyncRead();
    if (MOutputStreamAsyncWrite* writer = output ? ZConformsTo<MOutputStreamAsyncWrite>(output) : nullptr)
        writer->cancelAsyncWrite();
}
