// ZSocksProxyClient: the proxy client for SOCKS proxies. "socks" and "socks5"
// speak SOCKS 5 (RFC 1928) with the user name and password method of
// RFC 1929 when both are non-empty, and always send the target as a host name
// for the proxy to resolve; "socks4" speaks SOCKS 4 and resolves the target
// here, trying each IPv4 address in turn on the same connection.
//
// Both forms read exactly the bytes of each reply (its length known from the
// bytes before), so the first bytes the target sends stay in the stream for
// the caller.
//
// Codes: kZErrProxyFailed for a reply of another version, a refusal or an
// unknown address type; kZErrProxyAuthFailed for a refused login or a method
// that was not offered; kZErrProxyNoMethod when the proxy accepts none;
// kZErrFail for a request that cannot be built (a user name or password of
// 256 bytes or more, a host name longer than 255 bytes) and for SOCKS 4
// without an accepted address; kZErrCancelled; the streams' codes as they are
// (kZErrEOF for a reply cut short).
//
// Threads: connectThroughProxy runs on the caller's thread with the lock
// released around every write, read and resolution, so that cancel from
// another thread ends it. The asynchronous exchange runs on the run loop
// given; cancelConnect may come from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborModules/Sockets/ZProxyClient.h"

class ZArray;
class ZSocketAddressResolver;

class ZSocksProxyClient : public ZProxyClient {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZSocksProxy";

    // A new client, for the class registry.
    static ZRef<ZObject> create();

    // "ZSocksProxyClient", then the ZProxyClient answers.
    void* conformsTo(ZClassName name) override;

    // True for the schemes "socks", "socks4" and "socks5" (exact).
    bool canHandle(ZProxyInfo* proxy) override;
    ZResult connectThroughProxy(const ZString* scheme, ZInputStream* input, ZOutputStream* output,
                                ZHostEndpoint* target, const ZString* user, const ZString* password) override;
    // 0 once the first request is on its way (or, for SOCKS 4, the target's
    // resolution has started); kZErrFail for a request that cannot be built
    // or an output stream without asynchronous writes, and the stream's or
    // loop's refusal; nothing is then sent and the completion is not
    // performed.
    ZResult connectThroughProxyAsync(ZRunLoop* runLoop, const ZString* scheme, ZInputStream* input,
                                     ZOutputStream* output, ZHostEndpoint* target, const ZString* user,
                                     const ZString* password, ZRef<ZSelector> completion) override;
    // Drops the pending read, write or resolution and the completion.
    void cancelConnect() override;
    ZRef<ZInputStream> inputStream() override;
    ZRef<ZOutputStream> outputStream() override;
    // Sets the cancelled flag and cancels the resolution and both streams.
    void cancel() override;

protected:
    ZSocksProxyClient();
    ~ZSocksProxyClient() override;

    // The resolution of a SOCKS 4 target. A subclass may answer fixed
    // address lists (tests do, to have hosts with several addresses).
    // Synchronous: the addresses (ZArray of ZSocketAddress) or null; returns
    // early, with null, once cancel is called. A numeric host is its own
    // answer.
    virtual ZRef<ZArray> resolveTarget(ZString* host);
    // Asynchronous: starts resolving on the run loop and answers its id (-1
    // when refused); targetResolved must follow on the loop's thread.
    virtual int64_t startTargetResolve(ZRunLoop* runLoop, ZString* host);
    // The asynchronous resolution's end, on the run loop's thread.
    void targetResolved(int64_t resolveId, ZString* host, ZArray* addresses);

private:
    using Bytes = std::vector<uint8_t>;
    using Lock = std::unique_lock<std::mutex>;

    // The reply awaited next.
    enum class Step {
        kGreeting,           // 2 bytes: version 5, the chosen method
        kAuthentication,     // 2 bytes: version, status
        kConnectHead,        // 4 bytes: version 5, reply code, reserved, address type
        kConnectNameLength,  // 1 byte: length of the bound host name
        kConnectTail,        // the bound address and port
        kSocks4,             // 8 bytes: 0, status, port, address
    };
    // What a reply leads to: the end (with its result), or a request to send
    // (may be empty) followed by the read of readLength bytes.
    struct Action {
        bool isDone = false;
        ZResult result = kZOK;
        Bytes send;
        uint64_t readLength = 0;
    };

    // The requests. kZErrFail when a field does not fit.
    static ZResult makeAuthenticationRequest(const ZString* user, const ZString* password, Bytes& out);
    static ZResult makeConnectRequest(ZHostEndpoint* target, Bytes& out);

    // Sets up a SOCKS 5 exchange: the greeting to send and the requests that
    // follow it. buildAll builds the later requests now (the asynchronous
    // form refuses before sending anything).
    ZResult prepareSocks5Locked(ZHostEndpoint* target, const ZString* user, const ZString* password, bool buildAll,
                                Bytes& greeting);
    // Keeps the IPv4 addresses of the list for SOCKS 4.
    void setSocks4AddressesLocked(ZArray* addresses);
    // The request to the next SOCKS 4 address, or the end when none is left.
    Action nextSocks4AddressLocked();
    // Judges the reply in m_reply (m_readLength bytes) for the current step.
    Action evaluateReplyLocked();

    // The synchronous exchange from the first request on.
    ZResult runSync(Action action);
    // The asynchronous steps, on the run loop's thread.
    void sendAsync(Action action);
    void writeFinished(ZResult result);
    void readFinished(ZResult result);
    // Performs the completion once with (this, result).
    void finishAsync(ZResult result);

    std::mutex m_lock;  // guards every member below
    ZRef<ZInputStream> m_input;
    ZRef<ZOutputStream> m_output;
    ZRef<ZRunLoop> m_runLoop;                 // of the asynchronous exchange
    ZRef<ZSelector> m_completion;             // of the asynchronous exchange; taken when performed
    ZRef<ZSocketAddressResolver> m_resolver;  // of the synchronous SOCKS 4 resolution, for cancel
    int64_t m_resolveId = -1;                 // pending asynchronous resolution, once its id is known
    bool m_isResolving = false;               // an asynchronous resolution is pending
    bool m_isCancelled = false;
    bool m_isAsync = false;
    Step m_step = Step::kGreeting;
    bool m_offersPassword = false;            // the greeting offered method 0x02
    Bytes m_authenticationRequest;            // built when the greeting offers 0x02
    Bytes m_connectRequest;                   // SOCKS 5
    ZRef<ZHostEndpoint> m_target;             // for a connect request built late
    Bytes m_socks4Prefix;                     // 0x04, 0x01, the port
    std::vector<uint32_t> m_socks4Addresses;  // network order, still to try
    // The longest reply read at once: a bound host name of 255 bytes and
    // the port.
    uint8_t m_reply[255 + 2] = {};
    uint64_t m_readLength = 0;                // bytes of the reply being read
};
