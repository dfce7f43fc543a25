#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"

Z_DEFINE_CLASS_NAME(TLVirtualPrinterConnection);

namespace {

constexpr const char* kTag = "VirtualPrinterSR";
// Compaction starts once this many consumed bytes lie before the rest.
constexpr uint64_t kCompactThreshold = 4096;

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t readU64(const uint8_t* p) {
    return static_cast<uint64_t>(readU32(p)) | static_cast<uint64_t>(readU32(p + 4)) << 32;
}

// The UTF-8 text of a NUL-terminated field of at most size bytes (the whole
// field when it has no NUL); an empty text when it is not UTF-8.
ZRef<ZString> fieldText(const uint8_t* field, size_t size) {
    const void* end = std::memchr(field, 0, size);
    const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - field) : size;
    ZRef<ZString> text = ZString::stringWithBytes(field, length, kZStringEncodingUTF8);
    return text ? text : ZString::string();
}

const char* utf8Of(const ZString* text) {
    const char* bytes = text ? text->UTF8String() : nullptr;
    return bytes ? bytes : "";
}

ZResult setRendition(ZMutableDictionary* formats, const char* name, ZData* data) {
    ZRef<ZString> key = ZString::stringWithUTF8String(name);
    if (!key || !data)
        return kZErrFail;
    return formats->setObjectForKey(data, key.get());
}

}  // namespace

ZRef<TLVirtualPrinterConnection> TLVirtualPrinterConnection::create(TLVirtualPrinterServer* server,
                                                                    ZSocket* socket) {
    ZRef<TLVirtualPrinterConnection> connection(new (std::nothrow) TLVirtualPrinterConnection());
    if (!connection)
        return nullptr;
    connection->m_server.reset(server);
    if (socket) {
        connection->m_socket.reset(socket);
        connection->m_input = ZSocketInputStream::streamWithSocket(socket);
        if (!connection->m_input)
            return nullptr;
    }
    return connection;
}

TLVirtualPrinterConnection::~TLVirtualPrinterConnection() = default;

void* TLVirtualPrinterConnection::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterConnection, ZObject>(this, name);
}

ZResult TLVirtualPrinterConnection::startReading(ZRunLoop* runLoop) {
    if (!runLoop || !m_input)
        return kZErrInvalidArguments;
    m_runLoop.reset(runLoop);
    return issueRead();
}

ZResult TLVirtualPrinterConnection::issueRead() {
    if (!m_input || !m_runLoop)
        return kZErrNotReady;
    m_lastReadCount = 0;
    return m_input->readSomeAsyncWithCallback(m_runLoop.get(), m_readArea, kReadSize, &m_lastReadCount,
                                              ZSelector::createWithMethod(this, &TLVirtualPrinterConnection::readFinished));
}

void TLVirtualPrinterConnection::close() {
    ZRef<ZInputStream> input = std::move(m_input);
    if (input) {
        input->cancelAsyncRead();
        input->cancel();
    }
}

void TLVirtualPrinterConnection::readFinished(ZResult result) {
    ZRef<TLVirtualPrinterConnection> protect(this);
    // One connection carries one job: whatever follows a delivered job ends it.
    if (result == kZErrEOF || m_state == kDelivered) {
        close();
        if (m_server)
            m_server->removeConnection(this);
        return;
    }
    if (result.failed() || m_lastReadCount == 0)
        return;  // no new read: the connection stays until the intake stops
    const uint64_t count = std::min<uint64_t>(m_lastReadCount, kReadSize);
    if (ZResult received = receiveBytes(m_readArea, count); received.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "connection dropped: %d.", received.code());
        close();
        if (m_server)
            m_server->removeConnection(this);
        return;
    }
    if (ZResult next = issueRead(); next.failed())
        ZLog(kTag, nullptr, kZLogDebug, "cannot read on: %d.", next.code());
}

ZResult TLVirtualPrinterConnection::fillJobData(const uint8_t* bytes, uint64_t count, uint64_t& used) {
    // The data object is made when the printer record arrives.
    const uint64_t have = m_jobData->length();
    const uint64_t needed = m_dataLength - have;  // have <= m_dataLength always
    used = std::min(count, needed);
    return used == 0 ? ZResult(kZOK) : m_jobData->appendBytes(bytes, used);
}

ZResult TLVirtualPrinterConnection::receiveBytes(const uint8_t* bytes, uint64_t count) {
    if (count == 0)
        return kZOK;
    // Job data with nothing buffered before it goes straight to its buffer.
    if (m_state == kAwaitingData && available() == 0) {
        uint64_t used = 0;
        if (ZResult filled = fillJobData(bytes, count, used); filled.failed())
            return filled;
        bytes += used;
        count -= used;
    }
    if (count > 0) {
        // Consumed bytes are dropped in one move once they outweigh the rest.
        if (m_consumed == m_pending.size()) {
            m_pending.clear();
            m_consumed = 0;
        } else if (m_consumed >= kCompactThreshold && m_consumed >= available()) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_consumed));
            m_consumed = 0;
        }
        m_pending.insert(m_pending.end(), bytes, bytes + count);
    }
    return consumeRecords();
}

const uint8_t* TLVirtualPrinterConnection::take(uint64_t n) {
    const uint8_t* bytes = m_pending.data() + m_consumed;
    m_consumed += n;
    return bytes;
}

ZResult TLVirtualPrinterConnection::consumeRecords() {
    for (;;) {
        switch (m_state) {
        case kAwaitingHandshake: {
            if (available() < kHandshakeSize)
                return kZOK;
            const uint8_t* handshake = take(kHandshakeSize);
            const uint32_t version = readU32(handshake);
            const uint32_t platform = readU32(handshake + 4);
            const uint32_t expected = m_server && m_server->system() ? m_server->system()->platformTag()
                                                                     : TLVirtualPrinterSystem::kWindowsPlatformTag;
            if (version == TLVirtualPrinterSystem::kProtocolVersion && platform == expected) {
                m_state = kAwaitingTag;
                break;
            }
            ZLog(kTag, nullptr, kZLogDebug, "invalid tlvpd driver version.");
            if (m_server)
                m_server->driverVersionCallbacks.fire(version, TLVirtualPrinterSystem::kProtocolVersion);
            return kZOK;
        }
        case kAwaitingTag: {
            if (available() < kTagSize)
                return kZOK;
            const uint8_t* tag = take(kTagSize);
            if (std::memcmp(tag, "PP\0\0", kTagSize) == 0) {
                ZLog(kTag, nullptr, kZLogDebug, "job came.");
                m_state = kAwaitingHeader;
                break;
            }
            if (std::memcmp(tag, "LOG\0", kTagSize) == 0) {
                ZLog(kTag, nullptr, kZLogDebug, "log came.");
                m_state = kLogText;
                break;
            }
            return kZOK;  // an unknown tag is dropped
        }
        case kAwaitingHeader: {
            if (available() < kHeaderSize)
                return kZOK;
            std::memcpy(m_header, take(kHeaderSize), kHeaderSize);
            m_dataLength = readU32(m_header + kDataLengthOffset);
            // Refused before a byte of it is buffered.
            if (m_dataLength > kMaxJobDataLength) {
                ZLog(kTag, nullptr, kZLogDebug, "job of %u bytes refused.", m_dataLength);
                return kZErrOverflow;
            }
            m_state = kAwaitingPrinter;
            break;
        }
        case kAwaitingPrinter: {
            if (available() < kPrinterRecordSize)
                return kZOK;
            std::memcpy(m_printerRecord, take(kPrinterRecordSize), kPrinterRecordSize);
            // Grows as the data arrives, up to the announced length.
            m_jobData = ZMutableData::data();
            if (!m_jobData)
                return kZErrFail;
            m_state = kAwaitingData;
            break;
        }
        case kAwaitingData: {
            uint64_t used = 0;
            if (ZResult filled = fillJobData(m_pending.data() + m_consumed, available(), used); filled.failed())
                return filled;
            m_consumed += used;
            if (m_jobData->length() < m_dataLength)
                return kZOK;
            deliverJob();
            m_state = kDelivered;
            return kZOK;
        }
        case kDelivered:
            return kZOK;
        case kLogText: {
            if (available() == 0)
                return kZOK;
            const uint64_t length = available();
            ZRef<ZString> text = ZString::stringWithBytes(take(length), length, kZStringEncodingUTF8);
            if (m_server && text)
                m_server->logCallbacks.fire(text);
            return kZOK;
        }
        }
    }
}

void TLVirtualPrinterConnection::deliverJob() {
    ZRef<ZMutableData> data = std::move(m_jobData);
    ZRef<ZMutableDictionary> formats = ZMutableDictionary::dictionary();
    ZRef<TLVirtualPrinterJobAttributes> attributes = TLVirtualPrinterJobAttributes::create();
    ZRef<ZGUID> guid = ZGUID::GUIDWithBytes(m_header + kGUIDOffset);
    if (!data || !formats || !attributes || !guid) {
        ZLog(kTag, nullptr, kZLogDebug, "job dropped: out of memory.");
        return;
    }
    const uint8_t* format = m_header + kFormatOffset;
    const char* formatName = "UNDEFINED";
    ZResult stored = kZOK;
    if (std::memcmp(format, "XPS\0", 4) == 0 || std::memcmp(format, "PDF\0", 4) == 0 ||
        std::memcmp(format, "PS\0\0", 4) == 0) {
        formatName = reinterpret_cast<const char*>(format);  // NUL-terminated within the four bytes
        stored = setRendition(formats.get(), formatName, data.get());
    } else if (std::memcmp(format, "XDF\0", 4) == 0) {
        formatName = "XPS+PDF";
        // u64 XPS length, the XPS bytes, u64 PDF length, the PDF bytes: both
        // parts and their two lengths must lie within the data.
        const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
        const uint64_t length = data->length();
        bool isWellFormed = length >= 16;
        const uint64_t xpsLength = isWellFormed ? readU64(bytes) : 0;
        isWellFormed = isWellFormed && xpsLength <= length - 16;  // room for the XPS and the second length
        const uint64_t pdfLength = isWellFormed ? readU64(bytes + 8 + xpsLength) : 0;
        isWellFormed = isWellFormed && pdfLength <= length - 16 - xpsLength;  // the PDF fits behind it
        if (isWellFormed) {
            ZRef<ZData> xps = ZData::dataWithBytes(bytes + 8, xpsLength);
            ZRef<ZData> pdf = ZData::dataWithBytes(bytes + 16 + xpsLength, pdfLength);
            stored = setRendition(formats.get(), "XPS", xps.get());
            if (stored.ok())
                stored = setRendition(formats.get(), "PDF", pdf.get());
        } else {
            ZLog(kTag, nullptr, kZLogDebug, "XDF parts overrun the job data.");
        }
    }
    if (stored.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "job dropped: out of memory.");
        return;
    }
    attributes->formatName = ZString::stringWithUTF8String(formatName);
    attributes->jobName = fieldText(m_header + kJobNameOffset, kJobNameSize);
    attributes->label = fieldText(m_header + kLabelOffset, kLabelSize);
    attributes->headerValue = readU32(m_header + kValueOffset);
    attributes->isFlagSet = m_header[kFlagOffset] != 0;
    ZRef<TLVirtualPrinterJob> job =
        TLVirtualPrinterJob::create(formats.get(), attributes.get(), guid.get(), readU32(m_header + kJobIdOffset));
    ZRef<ZString> printerName = fieldText(m_printerRecord, kPrinterRecordSize);
    if (!job || !printerName) {
        ZLog(kTag, nullptr, kZLogDebug, "job dropped: out of memory.");
        return;
    }
    ZLog(kTag, nullptr, kZLogDebug, "job successfully accepted: %s.", utf8Of(attributes->jobName.get()));
    if (m_server)
        m_server->deliverJob(printerName.get(), job.get());
}
