#include "ArborModules/HTTPProto/ZHTTPConnectionEntry.h"

#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(ZHTTPConnectionEntry);

ZHTTPConnectionEntry::ZHTTPConnectionEntry() = default;

ZHTTPConnectionEntry::~ZHTTPConnectionEntry() = default;

double ZHTTPConnectionEntry::monotonicSeconds() { return static_cast<double>(ZMonotonicMicroseconds()) / 1e6; }

ZRef<ZHTTPConnectionEntry> ZHTTPConnectionEntry::init(ZObject* key, ZInputStream* inputStream,
                                                      ZOutputStream* outputStream, bool viaProxy) {
    if (!key || !inputStream || !outputStream)
        return nullptr;
    ZRef<ZHTTPConnectionEntry> entry(new ZHTTPConnectionEntry);
    entry->m_key.reset(key);
    entry->m_inputStream.reset(inputStream);
    entry->m_outputStream.reset(outputStream);
    entry->m_viaProxy = viaProxy;
    entry->touch();
    return entry;
}

void* ZHTTPConnectionEntry::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPConnectionEntry, ZObject>(this, name);
}

ZRef<ZObject> ZHTTPConnectionEntry::key() const { return m_key; }

ZRef<ZInputStream> ZHTTPConnectionEntry::inputStream() const { return m_inputStream; }

ZRef<ZOutputStream> ZHTTPConnectionEntry::outputStream() const { return m_outputStream; }

void ZHTTPConnectionEntry::touch() { m_lastUse = monotonicSeconds(); }

MStreamSocketInfo* ZHTTPConnectionEntry::socketInfo() const { return ZConformsTo<MStreamSocketInfo>(m_inputStream); }
