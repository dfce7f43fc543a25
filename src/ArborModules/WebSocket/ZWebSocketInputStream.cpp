#include "ArborModules/WebSocket/ZWebSocketInputStream.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sockets/ZSocket.h"

Z_DEFINE_CLASS_NAME(ZWebSocketInputStream);

ZRef<ZWebSocketInputStream> ZWebSocketInputStream::streamWithStream(ZInputStream* source) {
    if (!source)
        return nullptr;
    return ZRef<ZWebSocketInputStream>(new ZWebSocketInputStream(source));
}

ZWebSocketInputStream::ZWebSocketInputStream(ZInputStream* source) : m_source(source) {}

ZWebSocketInputStream::~ZWebSocketInputStream() = default;

void* ZWebSocketInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZWebSocketInputStream, ZInputStream, MStreamSocketInfo>(this, name);
}

void ZWebSocketInputStream::resetHeaderLocked() {
    m_phase = kHeader;
    m_headerRead = 0;
    m_headerNeeded = 2;
}

void ZWebSocketInputStream::unmaskLocked(uint8_t* bytes, uint64_t count) {
    if (!m_isMasked)
        return;
    for (uint64_t i = 0; i < count; ++i)
        bytes[i] ^= m_maskKey[(m_maskOffset + i) & 3];
    // Only the position modulo 4 matters.
    m_maskOffset = static_cast<uint8_t>((m_maskOffset + count) & 3);
}

ZResult ZWebSocketInputStream::readHeaderLocked() {
    while (m_phase == kHeader) {
        // A stream that met a malformed frame stays failed: the bytes that
        // follow cannot be told apart from payload.
        if (m_failure.failed())
            return m_failure;
        // m_headerNeeded is at most 14, within the 16-byte buffer.
        uint64_t got = 0;
        const ZResult r = m_source->read(m_header + m_headerRead, m_headerNeeded - m_headerRead, got);
        if (r.failed())
            return r;
        if (got == 0)
            return kZErrEmpty;
        m_headerRead += static_cast<uint32_t>(got);
        if (m_headerRead < m_headerNeeded)
            continue;
        // Bytes 0-1: FIN, reserved bits (not checked), opcode; MASK, length code.
        const uint8_t lengthCode = m_header[1] & 0x7F;
        const bool isMasked = (m_header[1] & 0x80) != 0;
        uint32_t headerLength = 2;
        if (lengthCode == 126)
            headerLength += 2;
        else if (lengthCode == 127)
            headerLength += 8;
        if (isMasked)
            headerLength += 4;
        if (m_headerRead < headerLength) {
            m_headerNeeded = headerLength;
            continue;
        }
        m_isFinal = (m_header[0] & 0x80) != 0;
        m_opcode = m_header[0] & 0x0F;
        m_isMasked = isMasked;
        uint32_t cursor = 2;
        if (lengthCode == 126) {
            m_remaining = (uint64_t{m_header[2]} << 8) | m_header[3];
            cursor += 2;
        } else if (lengthCode == 127) {
            m_remaining = 0;
            for (uint32_t k = 0; k < 8; ++k)
                m_remaining = (m_remaining << 8) | m_header[2 + k];
            cursor += 8;
        } else {
            m_remaining = lengthCode;
        }
        if (m_isMasked) {
            for (uint32_t k = 0; k < 4; ++k)
                m_maskKey[k] = m_header[cursor + k];
        }
        // The most significant bit of a 64-bit length must be 0.
        if (lengthCode == 127 && (m_header[2] & 0x80) != 0)
            return failLocked("64-bit length with its top bit set");
        // Control frames (opcodes 8 and up) carry at most 125 bytes.
        if (m_opcode >= kOpcodeClose && m_remaining > kMaximumControlPayload)
            return failLocked("control frame longer than 125 bytes");
        // Non-binary frames are kept whole until taken: bounded.
        if (m_opcode != kOpcodeBinary && m_remaining > kMaximumSetAsideBytes - m_frameBuffer.size())
            return failLocked("set-aside frames over the bound");
        m_maskOffset = 0;
        m_phase = m_opcode == kOpcodeBinary ? kBinaryPayload : m_opcode == kOpcodeText ? kTextPayload : kOtherPayload;
    }
    return kZOK;
}

ZResult ZWebSocketInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    bytesRead = 0;
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    for (;;) {
        if (m_phase == kHeader) {
            const ZResult r = readHeaderLocked();
            if (r.failed())
                return r;
        }
        if (m_phase == kBinaryPayload) {
            // An empty binary frame adds nothing to the stream: go on with
            // the next header.
            if (m_remaining == 0) {
                resetHeaderLocked();
                continue;
            }
            const uint64_t n = std::min(length, m_remaining);
            uint64_t got = 0;
            const ZResult r = m_source->read(buffer, n, got);
            if (r.failed())
                return r;
            got = std::min(got, n);
            unmaskLocked(static_cast<uint8_t*>(buffer), got);
            m_remaining -= got;
            if (m_remaining == 0)
                resetHeaderLocked();
            if (got == 0)
                return kZErrEmpty;
            bytesRead = got;
            addToByteCountLocked(got);
            return kZOK;
        }
        // A non-binary frame: its payload goes to the frame buffer whole
        // (within kMaximumSetAsideBytes, checked with the header).
        if (m_remaining > 0) {
            const size_t start = m_frameBuffer.size();
            // Bounded by kMaximumSetAsideBytes just above.
            m_frameBuffer.resize(start + static_cast<size_t>(m_remaining));
            uint64_t got = 0;
            const ZResult r = m_source->read(m_frameBuffer.data() + start, m_remaining, got);
            got = r.ok() ? std::min(got, m_remaining) : 0;
            m_frameBuffer.resize(start + static_cast<size_t>(got));
            if (r.failed())
                return r;
            unmaskLocked(m_frameBuffer.data() + start, got);
            m_remaining -= got;
            if (m_remaining > 0)
                return kZErrEmpty;
        }
        m_frameOpcode = m_opcode;
        m_hasFrame = true;
        resetHeaderLocked();
        return kZWebSocketFrameReady;
    }
}

ZResult ZWebSocketInputStream::failLocked(const char* reason) {
    ZLog(kLogTag, this, kZLogInfo, "malformed frame, failing: %s", reason);
    m_failure = kZErrFail;
    return m_failure;
}

ZResult ZWebSocketInputStream::takeFrame(uint8_t& opcode, std::vector<uint8_t>& payload) {
    Lock lock(m_lock);
    if (!m_hasFrame)
        return kZErrNotFound;
    opcode = m_frameOpcode;
    payload = std::move(m_frameBuffer);
    m_frameBuffer.clear();
    m_hasFrame = false;
    return kZOK;
}

ZResult ZWebSocketInputStream::waitForData(double seconds) {
    ZRef<ZInputStream> source;
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        source = m_source;
    }
    return source->waitForData(seconds);
}

ZRef<MRunLoopSource> ZWebSocketInputStream::socketInfo() {
    Lock lock(m_lock);
    return m_source->socketInfo();
}

ZRef<ZSocket> ZWebSocketInputStream::socket() {
    ZRef<ZInputStream> source;
    {
        Lock lock(m_lock);
        source = m_source;
    }
    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(source);
    return info ? info->socket() : nullptr;
}

void ZWebSocketInputStream::cancel() {
    ZRef<ZInputStream> source;
    {
        Lock lock(m_lock);
        source = m_source;
    }
    source->cancel();
    ZInputStream::cancel();
}
