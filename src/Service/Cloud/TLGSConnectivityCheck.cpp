#include "Service/Cloud/TLGSConnectivityCheck.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLGSConnection.h"

Z_DEFINE_CLASS_NAME(TLGSConnectivityCheck);

ZRef<TLGSConnectivityCheck> TLGSConnectivityCheck::create() {
    return ZRef<TLGSConnectivityCheck>(new TLGSConnectivityCheck);
}

TLGSConnectivityCheck::~TLGSConnectivityCheck() { forgetConnection(); }

void* TLGSConnectivityCheck::conformsTo(ZClassName name) {
    return ZConformsToChain<TLGSConnectivityCheck, ZObject>(this, name);
}

void TLGSConnectivityCheck::forgetConnection() {
    if (!m_connection)
        return;
    m_connection->stateObservers.removeCallbacksForTarget(this);
    m_connection->disconnect();
    m_connection.reset();
}

ZResult TLGSConnectivityCheck::checkURL(ZURL* url, const ZString* productID, const ZString* productCode,
                                        const ZString* productVersion, int32_t mode,
                                        const ZDictionary* extraRegisterFields) {
    forgetConnection();
    m_connection = TLGSConnection::create();
    return m_connection->setURL(url, productID, productCode, productVersion, mode, extraRegisterFields);
}

void TLGSConnectivityCheck::start() {
    if (!m_connection)
        return;
    m_connection->connectIfIdle();
    m_connection->stateObservers.add(ZSelector::createWithMethod(this, &TLGSConnectivityCheck::connectionStateChanged));
}

void TLGSConnectivityCheck::connectionStateChanged() {
    if (!m_connection)
        return;
    const int32_t state = m_connection->state();
    if (state == kTLGSConnecting)
        return;
    ZRef<TLGSConnectivityCheck> keep(this);
    // Disconnecting inside the change keeps the private connection from
    // scheduling a reconnect; the check reports once.
    m_connection->stateObservers.removeCallbacksForTarget(this);
    m_connection->disconnect();
    resultObservers.fire(state);
}
