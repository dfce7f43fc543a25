// TLWardenDesc: one local remote-access service the service offers through
// the gateway: its type, TCP port and whether it answered the last scan.
// Lists travel as arrays of {"serviceType", "servicePort",
// "serviceIsOnline"} dictionaries. Immutable: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZMutableArray;
class ZString;

class TLWardenDesc : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLWardenDesc> create(ZString* serviceType, int32_t servicePort, bool isOnline);

    void* conformsTo(ZClassName name) override;
    // Same online flag, port and an equal type.
    bool isEqual(const ZObject* other) const override;
    // "<type>:<port> online" or "... offline".
    ZRef<ZString> description() const override;

    ZString* serviceType() const { return m_serviceType.get(); }
    int32_t servicePort() const { return m_servicePort; }
    bool isOnline() const { return m_isOnline; }

    // The dictionary form of each descriptor, in order; null gives an empty
    // array. Elements that are no descriptor are passed over.
    static ZRef<ZMutableArray> dictionariesFromServices(const ZArray* services);
    // A descriptor for each dictionary, in order; null gives null. An
    // element that is no dictionary, or has no "servicePort" number, is
    // skipped: a service without a port cannot be reached.
    static ZRef<ZMutableArray> servicesFromDictionaries(const ZArray* dictionaries);

protected:
    TLWardenDesc(ZString* serviceType, int32_t servicePort, bool isOnline);
    ~TLWardenDesc() override;

private:
    const ZRef<ZString> m_serviceType;
    const int32_t m_servicePort;
    const bool m_isOnline;
};
