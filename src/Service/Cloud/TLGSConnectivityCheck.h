// TLGSConnectivityCheck: tests whether a gateway URL accepts this computer.
// It registers with the URL through a private TLGSConnection and reports the
// first settled state (2 registered, 3 upgrade required, 4 bad reply or no
// session cookie, 5 TLS failure, 6 proxy failure, 0 anything else) to its
// result observers, once, with one 32-bit integer; then it disconnects the
// private connection, which stays so.
//
// Threads: main run loop only.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class TLGSConnection;
class ZDictionary;
class ZString;
class ZURL;

class TLGSConnectivityCheck : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLGSConnectivityCheck> create();
    void* conformsTo(ZClassName name) override;

    // A new private connection for the URL (replacing an earlier one);
    // the result of its setURL.
    ZResult checkURL(ZURL* url, const ZString* productID, const ZString* productCode, const ZString* productVersion,
                     int32_t mode, const ZDictionary* extraRegisterFields);
    // Registers; without a URL nothing is ever reported.
    void start();

    TLGSConnection* connection() const { return m_connection.get(); }

    ZCallbackList resultObservers;

protected:
    TLGSConnectivityCheck() = default;
    ~TLGSConnectivityCheck() override;

private:
    void connectionStateChanged();
    void forgetConnection();

    ZRef<TLGSConnection> m_connection;
};
